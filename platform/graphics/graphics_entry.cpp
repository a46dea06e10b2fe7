// The graphics entry points, routed to the current driver.
#include <atomic>
#include <cstring>

#include "platform/graphics/graphics_driver.h"

namespace platform {

namespace {
std::atomic<GraphicsDriver*> g_driver{nullptr};
}  // namespace

void SetGraphicsDriver(GraphicsDriver* driver) { g_driver.store(driver); }

// Passing null to SetGraphicsDriver brings back the Vulkan driver, which is also what runs before
// any driver has been set.
GraphicsDriver& CurrentGraphicsDriver() {
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // swaps the driver in between.
  GraphicsDriver* d = g_driver.load();
  return d != nullptr ? *d : VulkanGraphicsDriver();
}

bool GetAdapterDetails(IDXGIAdapter* adapter, AdapterDetails* details) {
  auto* own = dynamic_cast<DriverAdapter*>(adapter);
  // dynamic_cast gives null both for a null adapter and for one of another class, so this one test
  // covers both.
  if (own == nullptr || details == nullptr) return false;
  own->GetDetails(details);
  return true;
}

HRESULT WaitForIdle(ID3D11DeviceContext* context) {
  auto* own = dynamic_cast<DriverContext*>(context);
  return own != nullptr ? own->WaitForIdle() : E_INVALIDARG;
}

uint32_t AdapterSilentMs(ID3D11DeviceContext* context) {
  auto* own = dynamic_cast<DriverContext*>(context);
  // There is no error result here: a null or foreign context yields 0, where WaitForIdle would
  // return E_INVALIDARG.
  return own != nullptr ? own->SilentMs() : 0;
}

void GiveUpWaiting(ID3D11DeviceContext* context) {
  if (auto* own = dynamic_cast<DriverContext*>(context)) own->GiveUpWaiting();
}

const D3D_FEATURE_LEVEL kDefaultFeatureLevels[6] = {
    D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};

bool PickFeatureLevel(D3D_FEATURE_LEVEL highest, const D3D_FEATURE_LEVEL* levels,
                      uint32_t levelCount, D3D_FEATURE_LEVEL* picked) {
  // A null list or a zero count alone is enough to select the defaults.
  if (levels == nullptr || levelCount == 0) {
    levels = kDefaultFeatureLevels;
    levelCount = 6;
  }
  for (uint32_t i = 0; i < levelCount; ++i) {
    // The first level that fits wins, in the caller's order and not by rank. With the defaults and
    // a highest of 10_1, 11_0 is passed over and 10_1 is picked. When nothing fits, *picked is
    // left untouched.
    if (levels[i] <= highest) {
      *picked = levels[i];
      return true;
    }
  }
  return false;
}

}  // namespace platform

HRESULT CreateDXGIFactory(REFIID riid, void** factory) {
  if (factory == nullptr) return E_INVALIDARG;
  *factory = nullptr;
  // *factory is already null by now, so a refused interface id never leaves a stale pointer with
  // the caller.
  if (riid != IID_IDXGIFactory) return E_INVALIDARG;
  IDXGIFactory* f = nullptr;
  const HRESULT hr = platform::CurrentGraphicsDriver().CreateFactory(&f);
  if (hr == S_OK) *factory = f;
  return hr;
}

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void* software,
                          uint32_t flags, const D3D_FEATURE_LEVEL* levels, uint32_t levelCount,
                          uint32_t sdkVersion, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context) {
  // Cleared before the arguments are checked, so a rejected call still leaves both null.
  // *featureLevel is not touched on that path.
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  auto* driverAdapter = dynamic_cast<platform::DriverAdapter*>(adapter);
  // Direct3D 11 requires the UNKNOWN driver type whenever an adapter is given. A null adapter
  // fails the cast above, so there is no fallback to a default adapter.
  if (driverAdapter == nullptr || driverType != D3D_DRIVER_TYPE_UNKNOWN || software != nullptr ||
      sdkVersion != D3D11_SDK_VERSION) {
    return E_INVALIDARG;
  }
  return driverAdapter->CreateDevice(flags, levels, levelCount, device, featureLevel, context);
}

HRESULT D3DX11CompileFromMemory(const char* source, size_t length, const char* fileName,
                                const void* defines, void* include, const char* entryPoint,
                                const char* profile, uint32_t flags1, uint32_t flags2, void* pump,
                                ID3D10Blob** code, ID3D10Blob** errors, HRESULT* result) {
  (void)defines;
  (void)include;
  (void)flags2;
  if (code) *code = nullptr;
  if (errors) *errors = nullptr;
  HRESULT hr = E_INVALIDARG;
  // Without code there is nowhere to put the output, and a pump would ask for asynchronous work;
  // either leaves hr at E_INVALIDARG.
  if (pump == nullptr && entryPoint != nullptr && profile != nullptr && code != nullptr) {
    // A null source becomes empty text whatever length says, since a view over null with a nonzero
    // length would be invalid.
    const std::string_view text = source ? std::string_view(source, length) : std::string_view();
    hr = platform::CurrentGraphicsDriver().Compile(text, fileName, entryPoint, profile, flags1, code,
                                                   errors);
  }
  if (result) *result = hr;
  return hr;
}
