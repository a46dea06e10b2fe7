// The cost of issuing one launch sequence through the graphics layer, beside
// a bare Vulkan loop that records the same commands (run them interleaved:
// `make bench` does); what the first launch costs; and the time one
// dispatch of the kernel takes on the machine's adapter with b0 unbound.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "gpu/gpu_run.h"
#include "platform/graphics/com_object.h"
#include "platform/graphics/d3d11.h"
#include "bench/vulkan_reference.h"

namespace {

// Launches per run; fewer under an instruction counter, which runs slowly.
int64_t Launches(int64_t normal) {
  const char* v = std::getenv("TARNWELL_BENCH_LAUNCHES");
  return v != nullptr ? std::max<int64_t>(1, std::atoll(v)) : normal;
}

// The GPU stage's objects on adapter 0, as a run creates them.
class GpuObjects {
 public:
  explicit GpuObjects(uint32_t flags) {
    IDXGIFactory* factory = nullptr;
    if (CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)) != S_OK) return;
    IDXGIAdapter* adapter = nullptr;
    const HRESULT found = factory->EnumAdapters(0, &adapter);
    factory->Release();
    if (FAILED(found)) return;
    const HRESULT hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, nullptr, 0,
                                         D3D11_SDK_VERSION, &g_Device, nullptr, &g_Context);
    adapter->Release();
    if (FAILED(hr) || FAILED(LoadKernelShader())) return;
    g_Buf0Data.assign(kGpuElements, BufType{1, 1.0f});
    g_Buf1Data = g_Buf0Data;
    MakeStructuredBuffer(&g_Buf0, g_Buf0Data, kGpuElements);
    MakeStructuredBuffer(&g_Buf1, g_Buf1Data, kGpuElements);
    const D3D11_BUFFER_DESC desc = StructuredBufferDesc(kGpuElements);
    g_Device->CreateBuffer(&desc, nullptr, &g_BufResult);
    MakeInputView(g_Buf0, &g_Buf0SRV);
    MakeInputView(g_Buf1, &g_Buf1SRV);
    MakeResultView();
    ok_ = true;
  }
  ~GpuObjects() {
    if (g_Context != nullptr) Wait();
    ReleaseGpuObjects();
  }
  bool Ok() const { return ok_; }
  void Wait() {
    if (ID3D11Buffer* staging = MakeStagingCopy()) {
      D3D11_MAPPED_SUBRESOURCE mapped{};
      if (SUCCEEDED(g_Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) g_Context->Unmap(staging, 0);
      staging->Release();
    }
  }

 private:
  bool ok_ = false;
};

// CPU time of the issuing thread: waits for the adapter to catch up block
// without using the processor, so they are left out. Both loops are warm:
// the layer's pipeline is built, as the stage's untimed launches build it.
void BM_LaunchKernelThroughLayer(benchmark::State& state) {
  GpuObjects gpu(static_cast<uint32_t>(state.range(0)));
  if (!gpu.Ok()) {
    state.SkipWithError("no adapter");
    return;
  }
  ID3D11ShaderResourceView* const views[2] = {g_Buf0SRV, g_Buf1SRV};
  for (int i = 0; i < 10; ++i) LaunchKernel(views);
  gpu.Wait();
  for (auto _ : state) LaunchKernel(views);
  gpu.Wait();
}
BENCHMARK(BM_LaunchKernelThroughLayer)->Arg(0)->Arg(D3D11_CREATE_DEVICE_SINGLETHREADED)->Iterations(Launches(40000));

// The same commands recorded by hand: a barrier and a dispatch a launch.
void BM_RawVulkanLaunch(benchmark::State& state) {
  platform::RawVulkanDispatcher raw;
  if (!raw.Ok()) {
    state.SkipWithError("no adapter");
    return;
  }
  for (int i = 0; i < 10; ++i) raw.Launch(1024, true);
  raw.Finish();
  for (auto _ : state) raw.Launch(1024, true);
  raw.Finish();
}
BENCHMARK(BM_RawVulkanLaunch)->Iterations(Launches(40000));

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What the first launch on a new device costs the issuing thread: the
// pipeline is specialised and built then. CPU time, by hand.
void BM_FirstLaunchThroughLayer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto gpu = std::make_unique<GpuObjects>(static_cast<uint32_t>(state.range(0)));
    if (!gpu->Ok()) {
      state.SkipWithError("no adapter");
      return;
    }
    ID3D11ShaderResourceView* const views[2] = {g_Buf0SRV, g_Buf1SRV};
    state.ResumeTiming();
    const double start = ThreadCpuSeconds();
    LaunchKernel(views);
    state.SetIterationTime(ThreadCpuSeconds() - start);
    state.PauseTiming();
    gpu.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstLaunchThroughLayer)
    ->Arg(0)
    ->Arg(D3D11_CREATE_DEVICE_SINGLETHREADED)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Wall time per launch once the adapter sets the pace.
void BM_DispatchTimeB0Unbound(benchmark::State& state) {
  GpuObjects gpu(0);
  if (!gpu.Ok()) {
    state.SkipWithError("no adapter");
    return;
  }
  ID3D11ShaderResourceView* const views[2] = {g_Buf0SRV, g_Buf1SRV};
  for (int i = 0; i < 4096; ++i) LaunchKernel(views);
  for (auto _ : state) LaunchKernel(views);
  gpu.Wait();
}
BENCHMARK(BM_DispatchTimeB0Unbound)->UseRealTime()->Iterations(Launches(20000));

}  // namespace
