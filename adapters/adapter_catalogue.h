// The display adapters the graphics layer lists, each probed once for its
// feature level and compute support.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/graphics/d3d11.h"
#include "platform/system/text.h"

// What the catalogue and the properties panel need of the main window.
class AdapterWindow {
 public:
  virtual ~AdapterWindow() = default;
  // Deletes the selected text of the combo box's edit field.
  virtual void ComboClear() = 0;
  virtual int ComboAddString(std::u16string_view text) = 0;
  // Sends no notification.
  virtual int ComboSetCurSel(int index) = 0;
  // -1 when nothing is selected.
  virtual int ComboGetCurSel() = 0;
  virtual void SetWindowText(int control, std::u16string_view text) = 0;
  virtual void UpdateWindow(int control) = 0;
  // Gives the keyboard focus to the dialog itself.
  virtual void FocusDialog() = 0;
};

class AdapterInfo {
 public:
  // Takes over the caller's reference to `adapter` and probes it.
  explicit AdapterInfo(IDXGIAdapter* adapter);
  ~AdapterInfo();
  AdapterInfo(const AdapterInfo&) = delete;
  AdapterInfo& operator=(const AdapterInfo&) = delete;

  // 1 when a device on `adapter` reports compute shaders; writes m_featureLevel.
  int32_t ProbeComputeSupport(IDXGIAdapter* adapter);

  WString m_name;
  int32_t m_computeSupport = 0;
  IDXGIAdapter* m_adapter = nullptr;
  // 0 when the probe could create no device.
  D3D_FEATURE_LEVEL m_featureLevel{};
  DXGI_ADAPTER_DESC m_desc{};
};

constexpr int kMaxAdapters = 256;

// Slot k holds the record shown at list position k.
extern std::array<AdapterInfo*, kMaxAdapters> g_Adapters;
extern int32_t g_SelectedAdapter;

// Fills g_Adapters and the combo box. Ordinals that fail to enumerate get no
// slot, so list positions and slots stay in step.
void BuildAdapterCatalogue(AdapterWindow& window);
void ReleaseAdapterCatalogue();
// Why the last catalogue built lists no adapter; empty when it lists one.
std::u16string_view NoAdapterReason();

// The record at `slot`, or null when the slot is out of range or empty.
AdapterInfo* AdapterAt(int32_t slot);
