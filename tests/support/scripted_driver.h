// A graphics driver whose adapters, failures and records are set by a test.
// While one exists it stands behind the graphics entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/graphics_driver.h"
#include "platform/system/text.h"

namespace platform {

struct ScriptedAdapter {
  WString description;
  uint32_t vendorId = 0x1234;
  uint32_t deviceId = 0x5678;
  uint32_t subSysId = 0;
  uint32_t revision = 0;
  // The highest level it reaches; below 10_0 means the 9_x levels only.
  D3D_FEATURE_LEVEL highestLevel = D3D_FEATURE_LEVEL_11_0;
  bool compute = true;
  AdapterDetails details{"discrete", "Scripted driver", "1.2.3", "1.3.0"};
};

enum class ScriptedOp {
  kCreateFactory,
  kEnumAdapters,
  kCreateDevice,
  kCheckFeatureSupport,
  kCompile,
  kCreateComputeShader,
  kCreateBuffer,
  kCreateShaderResourceView,
  kCreateUnorderedAccessView,
  kMap,
  kGetDeviceRemovedReason,
  kWaitForIdle,
};

class ScriptedDriver final : public GraphicsDriver {
 public:
  ScriptedDriver();
  ~ScriptedDriver() override;
  ScriptedDriver(const ScriptedDriver&) = delete;
  ScriptedDriver& operator=(const ScriptedDriver&) = delete;

  std::vector<ScriptedAdapter> adapters;

  // Forgets failures, records and names; the adapters stay.
  void Reset();

  // Makes calls of `op` fail with `result`: the `nth` one (from 1), or every
  // one when nth is 0.
  void Fail(ScriptedOp op, HRESULT result, int nth = 0);
  // Makes the enumeration of one ordinal fail.
  void FailOrdinal(uint32_t ordinal, HRESULT result);
  std::map<uint32_t, HRESULT> ordinalFailures;

  // Text the compiler returns when it is made to fail.
  std::string compileErrors = "kernel(1,1): error X3000: scripted failure\n";
  // Compile real HLSL with the real compiler (otherwise any text compiles).
  bool realCompiler = true;
  // Record context calls (off for long runs).
  bool recordContext = true;

  // Every call, in order: "CreateDevice adapter=0 flags=0x1 levels=3 -> Device1", "Destroy Buffer2", ...
  std::vector<std::string> calls;
  std::vector<D3D11_BUFFER_DESC> bufferDescs;
  std::vector<D3D11_SHADER_RESOURCE_VIEW_DESC> srvDescs;
  std::vector<D3D11_UNORDERED_ACCESS_VIEW_DESC> uavDescs;
  // Atomic: read by tests (and their watchdog) while launches run.
  std::atomic<uint64_t> dispatches{0};
  // Runs inside every Dispatch, after it is counted, on the calling thread.
  std::function<void()> onDispatch;
  // Runs inside every Map before it answers, on the calling thread.
  std::function<void()> onMap;
  // Runs as an object goes ("Device1"), on the releasing thread.
  std::function<void(const std::string&)> onDestroy;

  // The device stops working (GetDeviceRemovedReason and Map give
  // `removal`) once this many dispatches have been issued; 0: never.
  uint64_t removeAtDispatch = 0;
  HRESULT removal = DXGI_ERROR_DEVICE_REMOVED;
  HRESULT Removed() const {
    return removeAtDispatch != 0 && dispatches >= removeAtDispatch ? removal : S_OK;
  }

  // What the context says of a wait going unanswered, and whether it was
  // given up; set and read from any thread.
  std::atomic<uint32_t> silentMs{0};
  std::atomic<bool> givenUp{false};

  // Objects made by this driver and not yet destroyed.
  int Live() const { return live_; }
  int Count(std::string_view prefix) const;
  bool Has(std::string_view call) const;

  // For the driver's own objects.
  HRESULT Check(ScriptedOp op);
  std::string Name(std::string_view kind);
  void Created() { ++live_; }
  void Destroyed(const std::string& name);
  void Record(std::string call) { calls.push_back(std::move(call)); }

  HRESULT CreateFactory(IDXGIFactory** factory) override;
  HRESULT Compile(std::string_view source, const char* fileName, const char* entryPoint,
                  const char* profile, uint32_t flags, ID3D10Blob** code,
                  ID3D10Blob** errors) override;

 private:
  struct Failure {
    HRESULT result;
    int nth;
  };
  std::map<ScriptedOp, Failure> failures_;
  std::map<ScriptedOp, int> seen_;
  std::map<std::string, int, std::less<>> serials_;
  int live_ = 0;
};

}  // namespace platform
