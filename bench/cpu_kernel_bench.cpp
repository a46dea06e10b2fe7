// One kernel call beside its floor: the 896 sine-cosine pairs it must evaluate.
#include <benchmark/benchmark.h>

#include <cmath>

#include "cpu/cpu_kernel.h"

namespace {

// ClobberMemory makes the compiler treat the tables as read and changed between calls, so the
// kernel's stores cannot be dropped.
void BM_CpuFftKernel(benchmark::State& state) {
  CpuKernelData data;
  for (auto _ : state) {
    CpuFftKernel(data.srcTable, data.dstTable);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CpuFftKernel);

// 128 passes of 7 multiples make the 896 pairs. Hiding phase on each pass keeps the compiler from
// computing the seven angles once and reusing them.
void BM_SineCosineFloor(benchmark::State& state) {
  float phase = kCpuKernelPhase;
  for (auto _ : state) {
    float acc = 0.0f;
    for (int pair = 0; pair < 128; ++pair) {
      benchmark::DoNotOptimize(phase);
      for (int k = 1; k <= 7; ++k) {
        const double angle = static_cast<float>(k * double{phase});
        acc += static_cast<float>(std::sin(angle)) + static_cast<float>(std::cos(angle));
      }
    }
    // Without this use of the sum, the whole loop could be removed.
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_SineCosineFloor);

}  // namespace
