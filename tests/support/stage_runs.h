// Runs one stage with small counts, as the program runs it, and puts the
// program's own counts back afterwards.
#pragma once

#include <vector>

#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "tests/support/fake_window.h"

// The series the GPU score rests on; all 0 when the stage timed nothing or
// discarded what it timed.
inline TimingSeries RunGpuStage(FakeWindow& w, const GpuRunSeams& counts) {
  g_GpuRunSeams = counts;
  RunGpuBenchmark(w);
  g_GpuRunSeams = GpuRunSeams{};
  return w.ScoreSeries(Stage::kGpu).value_or(std::vector<TimingSeries>(1)).at(0);
}

// Each worker's series, in worker order.
inline std::vector<TimingSeries> RunCpuStage(int32_t threads, FakeWindow& w, CpuRunSeams counts,
                                             ThreadStarter startThread = StartDetachedThread) {
  counts.startThread = std::move(startThread);
  g_CpuRunSeams = counts;
  RunCpuBenchmark(threads, w);
  g_CpuRunSeams = CpuRunSeams{};
  return w.ScoreSeries(Stage::kCpu).value_or(std::vector<TimingSeries>{});
}
