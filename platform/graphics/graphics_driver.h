// What stands behind the graphics entry points: Vulkan, or a test's own.
#pragma once

#include <string>
#include <string_view>

#include "platform/graphics/d3d11.h"

namespace platform {

class GraphicsDriver {
 public:
  virtual ~GraphicsDriver() = default;
  virtual HRESULT CreateFactory(IDXGIFactory** factory) = 0;
  virtual HRESULT Compile(std::string_view source, const char* fileName, const char* entryPoint,
                          const char* profile, uint32_t flags, ID3D10Blob** code,
                          ID3D10Blob** errors) = 0;
};

// What a listing of adapters shows beyond their description.
struct AdapterDetails {
  std::string type;           // "discrete", "integrated", "virtual", "cpu", "other"
  std::string driverName;     // with the driver's own version text, where it gives one
  std::string driverVersion;  // dotted
  std::string apiVersion;     // the Vulkan version the device offers, dotted
};

// The adapters of every driver: device creation reaches the adapter's own.
struct DriverAdapter : IDXGIAdapter {
  virtual void GetDetails(AdapterDetails* details) = 0;
  virtual HRESULT CreateDevice(uint32_t flags, const D3D_FEATURE_LEVEL* levels, uint32_t levelCount,
                               ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                               ID3D11DeviceContext** context) = 0;
};

// The contexts of every driver.
struct DriverContext : ID3D11DeviceContext {
  // Sends what is recorded and waits until the device has finished all the
  // work issued through the context; the reason when it could not.
  virtual HRESULT WaitForIdle() = 0;
  // How long a wait of the context's has gone unanswered, in milliseconds,
  // counted from the device's last answer; 0 while nothing waits. Safe from
  // any thread.
  virtual uint32_t SilentMs() const = 0;
  // Ends the wait underway, and every later one, as a hung device's would
  // end: for a user who stopped the run while the device does not answer.
  // Safe from any thread.
  virtual void GiveUpWaiting() = 0;
};

GraphicsDriver& VulkanGraphicsDriver();

// Waits until the device behind `context` has finished all the work issued
// through it; E_INVALIDARG for a context of no driver.
HRESULT WaitForIdle(ID3D11DeviceContext* context);
// The same, for any driver's context; 0 and nothing for none.
uint32_t AdapterSilentMs(ID3D11DeviceContext* context);
void GiveUpWaiting(ID3D11DeviceContext* context);

// The details of an adapter of any driver; false for one of none.
bool GetAdapterDetails(IDXGIAdapter* adapter, AdapterDetails* details);

// Puts `driver` behind the entry points; null puts Vulkan back.
void SetGraphicsDriver(GraphicsDriver* driver);
GraphicsDriver& CurrentGraphicsDriver();

// The levels tried when a caller gives no list, highest first.
extern const D3D_FEATURE_LEVEL kDefaultFeatureLevels[6];

// The first level of `levels` (or of the default list) that a device reaching
// `highest` supports; false when there is none.
bool PickFeatureLevel(D3D_FEATURE_LEVEL highest, const D3D_FEATURE_LEVEL* levels,
                      uint32_t levelCount, D3D_FEATURE_LEVEL* picked);

}  // namespace platform
