// The GPU stage: device and resources on the selected adapter, then timed
// slices of kernel dispatches.
#pragma once

#include <cstdint>
#include <vector>

#include "measure/timing_series.h"
#include "platform/graphics/d3d11.h"

class AdapterInfo;
class BenchmarkWindow;

// One element of the GPU buffers; the kernel reads it as a float2.
struct BufType {
  int32_t index;
  float value;
};
static_assert(sizeof(BufType) == 8);

constexpr uint32_t kGpuElements = 1024;

extern std::vector<BufType> g_Buf0Data;
extern std::vector<BufType> g_Buf1Data;

// Null between runs.
extern ID3D11Device* g_Device;
extern ID3D11DeviceContext* g_Context;
extern ID3D11ComputeShader* g_ComputeShader;
extern ID3D11Buffer* g_Buf0;
extern ID3D11Buffer* g_Buf1;
extern ID3D11Buffer* g_BufResult;
extern ID3D11ShaderResourceView* g_Buf0SRV;
extern ID3D11ShaderResourceView* g_Buf1SRV;
extern ID3D11UnorderedAccessView* g_BufResultUAV;

HRESULT OpenGpuDevice(BenchmarkWindow& dialog, const AdapterInfo& record);
HRESULT LoadKernelShader();
HRESULT MakeStructuredBuffer(ID3D11Buffer** slot, const std::vector<BufType>& data, uint32_t count);
HRESULT MakeInputView(ID3D11Buffer* buffer, ID3D11ShaderResourceView** slot);
HRESULT MakeResultView();
// The caller owns the staging buffer's one reference; null if none was made.
ID3D11Buffer* MakeStagingCopy();

// One dispatch sequence on g_Context.
void LaunchKernel(ID3D11ShaderResourceView* const views[2]);

// The description of the three structured buffers for `count` elements.
D3D11_BUFFER_DESC StructuredBufferDesc(uint32_t count);

// The stage's seams: how much work a slice holds and the clock it is timed
// by. The program always runs the defaults; tests put in fewer slices and a
// clock of their own, here, since RunGpuBenchmark takes only its window.
struct GpuRunSeams {
  int slices = kSlicesPerSeries;
  int warmupLaunches = 10;
  int timedGroupsOf8 = 10000;
  int32_t (*clock)() = nullptr;  // the wall clock when null
};
// The launches of a slice the program times: 80,000 dispatches.
constexpr int kGpuLaunchesPerSlice = GpuRunSeams{}.timedGroupsOf8 * 8;

// What RunGpuBenchmark runs with.
extern GpuRunSeams g_GpuRunSeams;

void RunGpuBenchmark(BenchmarkWindow& dialog);

// Releases every filled object slot, in teardown order.
void ReleaseGpuObjects();
