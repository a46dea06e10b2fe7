#include "gpu/gpu_run.h"

#include <algorithm>
#include <limits>

#include "adapters/adapter_catalogue.h"
#include "measure/benchmark_window.h"
#include "measure/timing_series.h"
#include "platform/system/clock.h"
#include "platform/graphics/com_object.h"
#include "platform/graphics/graphics_driver.h"
#include "platform/system/debug_output.h"
#include "platform/system/resources.h"
#include "platform/system/text.h"
#include "res/resource.h"

using platform::SafeRelease;

std::vector<BufType> g_Buf0Data;
std::vector<BufType> g_Buf1Data;

ID3D11Device* g_Device = nullptr;
ID3D11DeviceContext* g_Context = nullptr;
ID3D11ComputeShader* g_ComputeShader = nullptr;
ID3D11Buffer* g_Buf0 = nullptr;
ID3D11Buffer* g_Buf1 = nullptr;
ID3D11Buffer* g_BufResult = nullptr;
ID3D11ShaderResourceView* g_Buf0SRV = nullptr;
ID3D11ShaderResourceView* g_Buf1SRV = nullptr;
ID3D11UnorderedAccessView* g_BufResultUAV = nullptr;

GpuRunSeams g_GpuRunSeams;

namespace {
constexpr uint32_t kThreadGroups = 1024;
// A wait unanswered this long is said in the status line, in steps of it.
// A healthy adapter, even a CPU driver, answers a batch well within it.
constexpr uint32_t kSilentToSayMs = 5000;

bool IsDeviceRemoval(HRESULT hr) { return hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_HUNG; }

// What the user is told of a device that failed for `reason`.
std::u16string_view FailureText(HRESULT reason) {
  if (IsDeviceRemoval(reason)) {
    return u"The graphics device stopped working during the benchmark.";
  }
  if (reason == E_OUTOFMEMORY) return u"The graphics device ran out of memory during the benchmark.";
  return u"The graphics device failed during the benchmark.";
}

// The series is dropped, the score box says so, and the user is told why.
void ReportDeviceFailure(BenchmarkWindow& dialog, TimingSeries& series, HRESULT reason) {
  series = TimingSeries{};
  ShowScore(dialog, IDC_GPU_SCORE, std::numeric_limits<double>::quiet_NaN());
  ReportStageFailure(dialog, Stage::kGpu, FailureText(reason), u"Error");
}

void Fail(BenchmarkWindow& dialog, std::u16string_view text, std::u16string_view caption) {
  ReportStageFailure(dialog, Stage::kGpu, text, caption);
}
}  // namespace

D3D11_BUFFER_DESC StructuredBufferDesc(uint32_t count) {
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = static_cast<uint32_t>(sizeof(BufType)) * count;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
  desc.StructureByteStride = sizeof(BufType);
  return desc;
}

HRESULT OpenGpuDevice(BenchmarkWindow& dialog, const AdapterInfo& record) {
  const uint32_t flags =
      dialog.GetCheck(IDC_SINGLETHREADED) != 0 ? D3D11_CREATE_DEVICE_SINGLETHREADED : 0u;
  SafeRelease(g_Device);
  SafeRelease(g_Context);
  D3D_FEATURE_LEVEL reached{};
  return D3D11CreateDevice(record.m_adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, nullptr, 0,
                           D3D11_SDK_VERSION, &g_Device, &reached, &g_Context);
}

HRESULT LoadKernelShader() {
  const auto text = platform::FindResource(IDR_HLSL_KERNEL, "HLSL");
  ID3D10Blob* code = nullptr;
  ID3D10Blob* errors = nullptr;
  const HRESULT hr = D3DX11CompileFromMemory(
      reinterpret_cast<const char*>(text.data()), text.size(), nullptr, nullptr, nullptr,
      "Benchmark_CS1", "cs_4_0", D3D10_SHADER_ENABLE_STRICTNESS, 0, nullptr, &code, &errors, nullptr);
  if (FAILED(hr)) {
    if (errors != nullptr) {
      platform::OutputDebugStringA(static_cast<const char*>(errors->GetBufferPointer()));
      SafeRelease(errors);
    }
    SafeRelease(code);
    return hr;
  }
  const HRESULT created = g_Device->CreateComputeShader(code->GetBufferPointer(),
                                                        code->GetBufferSize(), nullptr,
                                                        &g_ComputeShader);
  SafeRelease(errors);
  SafeRelease(code);
  return created;
}

HRESULT MakeStructuredBuffer(ID3D11Buffer** slot, const std::vector<BufType>& data, uint32_t count) {
  *slot = nullptr;
  const D3D11_BUFFER_DESC desc = StructuredBufferDesc(count);
  const D3D11_SUBRESOURCE_DATA initial{data.data(), 0, 0};
  return g_Device->CreateBuffer(&desc, &initial, slot);
}

HRESULT MakeInputView(ID3D11Buffer* buffer, ID3D11ShaderResourceView** slot) {
  if (buffer == nullptr) return E_INVALIDARG;  // its creation failed
  D3D11_BUFFER_DESC desc{};
  buffer->GetDesc(&desc);
  D3D11_SHADER_RESOURCE_VIEW_DESC view{};
  view.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
  view.Format = DXGI_FORMAT_UNKNOWN;
  view.BufferEx.FirstElement = 0;
  view.BufferEx.Flags = 0;
  view.BufferEx.NumElements = desc.StructureByteStride ? desc.ByteWidth / desc.StructureByteStride : 0;
  return g_Device->CreateShaderResourceView(buffer, &view, slot);
}

HRESULT MakeResultView() {
  if (g_BufResult == nullptr) return E_INVALIDARG;
  D3D11_BUFFER_DESC desc{};
  g_BufResult->GetDesc(&desc);
  D3D11_UNORDERED_ACCESS_VIEW_DESC view{};
  view.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  view.Format = DXGI_FORMAT_UNKNOWN;
  view.Buffer.FirstElement = 0;
  view.Buffer.Flags = 0;
  view.Buffer.NumElements = desc.StructureByteStride ? desc.ByteWidth / desc.StructureByteStride : 0;
  return g_Device->CreateUnorderedAccessView(g_BufResult, &view, &g_BufResultUAV);
}

ID3D11Buffer* MakeStagingCopy() {
  if (g_BufResult == nullptr) return nullptr;
  D3D11_BUFFER_DESC desc{};
  g_BufResult->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Buffer* staging = nullptr;
  if (FAILED(g_Device->CreateBuffer(&desc, nullptr, &staging)) || staging == nullptr) return nullptr;
  g_Context->CopyResource(staging, g_BufResult);
  return staging;
}

void LaunchKernel(ID3D11ShaderResourceView* const views[2]) {
  g_Context->CSSetShader(g_ComputeShader, nullptr, 0);
  g_Context->CSSetShaderResources(0, 2, views);
  g_Context->CSSetUnorderedAccessViews(0, 1, &g_BufResultUAV, nullptr);
  g_Context->Dispatch(kThreadGroups, 1, 1);
  ID3D11UnorderedAccessView* const noUav[1] = {nullptr};
  g_Context->CSSetUnorderedAccessViews(0, 1, noUav, nullptr);
  ID3D11ShaderResourceView* const noViews[3] = {nullptr, nullptr, nullptr};
  g_Context->CSSetShaderResources(0, 3, noViews);
}

void ReleaseGpuObjects() {
  SafeRelease(g_Buf0SRV);
  SafeRelease(g_Buf1SRV);
  SafeRelease(g_BufResultUAV);
  SafeRelease(g_Buf0);
  SafeRelease(g_Buf1);
  SafeRelease(g_BufResult);
  SafeRelease(g_ComputeShader);
  SafeRelease(g_Context);
  SafeRelease(g_Device);
}

void RunGpuBenchmark(BenchmarkWindow& dialog) {
  const GpuRunSeams counts = g_GpuRunSeams;
  int32_t (*const clock)() = counts.clock != nullptr ? counts.clock : platform::clock;
  TimingSeries series{};
  const int32_t adapterIndex = g_SelectedAdapter;
  dialog.Note(StageStarted{Stage::kGpu, adapterIndex, 0, counts.slices});
  const AdapterInfo* record = AdapterAt(adapterIndex);
  if (record == nullptr) {
    Fail(dialog, u"Could not locate adapter!", u"Error");
    return;
  }
  if (record->m_computeSupport == 0) {
    Fail(dialog, u"No DirectCompute support!", u"No DirectCompute");
    return;
  }
  if (FAILED(OpenGpuDevice(dialog, *record))) {
    Fail(dialog, platform::Format(u"Could not create DX11 device! [adapter=%d]", adapterIndex), u"Error");
    return;
  }
  dialog.SetWindowText(IDC_STATUS, u"GPU: init...");
  dialog.UpdateWindow(IDC_STATUS);
  if (FAILED(LoadKernelShader())) {
    // The device and its context stay held: the next run's OpenGpuDevice
    // gives them back, or the process's end.
    Fail(dialog, u"Could not create shader!", u"Error");
    return;
  }
  dialog.SetWindowText(IDC_STATUS, u"GPU: running");
  dialog.UpdateWindow(IDC_STATUS);

  g_Buf0Data.resize(kGpuElements);
  g_Buf1Data.resize(kGpuElements);
  for (uint32_t i = 0; i < kGpuElements; ++i) {
    g_Buf0Data[i] = {static_cast<int32_t>(i), static_cast<float>(i)};
    g_Buf1Data[i] = {static_cast<int32_t>(i), static_cast<float>(i)};
  }

  // A buffer or view that could not be made stays empty; the launches then
  // bind nothing in its place.
  MakeStructuredBuffer(&g_Buf0, g_Buf0Data, kGpuElements);
  MakeStructuredBuffer(&g_Buf1, g_Buf1Data, kGpuElements);
  g_BufResult = nullptr;
  const D3D11_BUFFER_DESC resultDesc = StructuredBufferDesc(static_cast<uint32_t>(g_Buf0Data.size()));
  g_Device->CreateBuffer(&resultDesc, nullptr, &g_BufResult);
  MakeInputView(g_Buf0, &g_Buf0SRV);
  MakeInputView(g_Buf1, &g_Buf1SRV);
  MakeResultView();
  // The launches time what they can bind; the score says what they lacked.
  if (g_Buf0SRV == nullptr || g_Buf1SRV == nullptr) {
    dialog.Note(StageWarning{Stage::kGpu, u"An input buffer could not be made; the GPU score times launches that "
                                          u"read nothing."});
  }
  if (g_BufResultUAV == nullptr) {
    dialog.Note(StageWarning{Stage::kGpu, u"The result buffer could not be made; the GPU score times launches "
                                          u"that write nothing."});
  }

  ID3D11ShaderResourceView* const views[2] = {g_Buf0SRV, g_Buf1SRV};

  dialog.SetPos(IDC_PROGRESS, 0);
  dialog.SetRange32(IDC_PROGRESS, 0, kProgressRange);
  dialog.UpdateWindow(IDC_PROGRESS);

  // While launches or the last wait run: says when the adapter stops
  // answering, and gives its wait up once the user has stopped the run.
  std::u16string running = u"GPU: running";
  bool saidSilent = false;
  const auto watchSilence = [&] {
    const uint32_t silentMs = platform::AdapterSilentMs(g_Context);
    if (silentMs >= kSilentToSayMs) {
      if (g_StopRequested.load(std::memory_order_relaxed) != 0) platform::GiveUpWaiting(g_Context);
      const long seconds = static_cast<long>(silentMs / kSilentToSayMs * (kSilentToSayMs / 1000));
      dialog.SetWindowText(IDC_STATUS, platform::Format(u"GPU: no answer, %ld s", seconds));
      dialog.UpdateWindow(IDC_STATUS);
      saidSilent = true;
    } else if (saidSilent) {
      dialog.SetWindowText(IDC_STATUS, running);
      dialog.UpdateWindow(IDC_STATUS);
      saidSilent = false;
    }
  };

  int32_t slice = 0;
  for (;;) {
    // The launches run on a timing thread of their own while the window
    // answers; between the two clock readings there is nothing else.
    int32_t t0 = 0;
    int32_t t1 = 0;
    bool abandoned = false;
    dialog.RunOffThread([&] {
      for (int i = 0; i < counts.warmupLaunches; ++i) LaunchKernel(views);
      t0 = clock();
      for (int g = 0; g < counts.timedGroupsOf8; ++g) {
        // Quit in the window: the rest of the slice would be seen by nobody.
        if (g % kAbandonCheckGroups == 0 && g_AbandonRequested.load(std::memory_order_relaxed) != 0) {
          abandoned = true;
          return;
        }
        LaunchKernel(views);
        LaunchKernel(views);
        LaunchKernel(views);
        LaunchKernel(views);
        LaunchKernel(views);
        LaunchKernel(views);
        LaunchKernel(views);
        LaunchKernel(views);
      }
      t1 = clock();
    }, watchSilence);
    if (abandoned) {
      dialog.Note(StopSeen{Stage::kGpu, slice - 1});
      break;
    }
    series[static_cast<size_t>(slice)] = static_cast<uint32_t>(t1) - static_cast<uint32_t>(t0);
    dialog.Note(SliceTimed{Stage::kGpu, 0, slice, series[static_cast<size_t>(slice)]});
    // A device that stopped working times nothing more.
    const bool failed = FAILED(g_Device->GetDeviceRemovedReason());
    if (!failed) {
      dialog.SetPos(IDC_PROGRESS, slice);
      dialog.UpdateWindow(IDC_PROGRESS);
      running = platform::Format(u"GPU: running %ld%%", 100 * slice / std::max(counts.slices, 1));
      dialog.SetWindowText(IDC_STATUS, running);
      dialog.UpdateWindow(IDC_STATUS);
      saidSilent = false;
      DrainPendingMessages(dialog);
    }
    if (g_StopRequested.load(std::memory_order_relaxed) != 0) {
      if (slice + 1 < counts.slices) dialog.Note(StopSeen{Stage::kGpu, slice});
      break;
    }
    if (failed) break;
    if (++slice >= counts.slices) break;
  }

  // Wait, off the window's thread, until the adapter has finished
  // everything issued: only then is a score known to rest on work done.
  // Without the staging copy or its map, every batch is waited for all the
  // same.
  HRESULT confirmed = S_OK;
  dialog.RunOffThread([&] {
    HRESULT mapped = E_FAIL;
    if (ID3D11Buffer* staging = MakeStagingCopy()) {
      D3D11_MAPPED_SUBRESOURCE data{};
      mapped = g_Context->Map(staging, 0, D3D11_MAP_READ, 0, &data);
      if (SUCCEEDED(mapped)) g_Context->Unmap(staging, 0);
      staging->Release();
    }
    if (SUCCEEDED(mapped)) {
      confirmed = S_OK;
    } else if (IsDeviceRemoval(mapped)) {
      confirmed = mapped;
    } else {
      confirmed = platform::WaitForIdle(g_Context);
    }
  }, watchSilence);
  // Slices timed on a device that failed measured nothing.
  const HRESULT removed = g_Device->GetDeviceRemovedReason();
  if (FAILED(removed) || FAILED(confirmed)) {
    ReportDeviceFailure(dialog, series, FAILED(removed) ? removed : confirmed);
  } else {
    ShowScore(dialog, IDC_GPU_SCORE, GpuScore(series), BasisOf({&series, 1}));
  }

  // Letting a lost device go may wait on its driver: off the window's
  // thread, so that the window answers and Quit's patience holds.
  dialog.RunOffThread(ReleaseGpuObjects);
}
