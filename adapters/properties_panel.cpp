/*
 * Shows the chosen adapter's probe results in the window's text controls and keeps the combo box
 * on a listed entry. OnAdapterSelChange stores the position it has shown in g_SelectedAdapter, and
 * OnAdapterEditChange reads it to put the name and the selection back.
 */
#include "adapters/properties_panel.h"

#include "res/resource.h"

const char16_t* FeatureLevelName(D3D_FEATURE_LEVEL level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_11_0: return u"D3D_FEATURE_LEVEL_11_0";
    case D3D_FEATURE_LEVEL_10_1: return u"D3D_FEATURE_LEVEL_10_1";
    case D3D_FEATURE_LEVEL_10_0: return u"D3D_FEATURE_LEVEL_10_0";
    case D3D_FEATURE_LEVEL_9_3: return u"D3D_FEATURE_LEVEL_9_3";
    case D3D_FEATURE_LEVEL_9_2: return u"D3D_FEATURE_LEVEL_9_2";
    case D3D_FEATURE_LEVEL_9_1: return u"D3D_FEATURE_LEVEL_9_1";
    // A failed probe leaves the level at 0, which ends up here; callers must test for null before
    // using the name.
    default: return nullptr;
  }
}

void OnAdapterSelChange(AdapterWindow& window) {
  const int k = window.ComboGetCurSel();
  const AdapterInfo* record = AdapterAt(k);
  // With nothing selected k is -1 and there is no record: the texts and g_SelectedAdapter stay as
  // they were.
  if (record == nullptr) return;
  window.SetWindowText(IDC_COMPUTE_SUPPORT, record->m_computeSupport != 0 ? u"YES" : u"NO");
  // A probe that made no device found no level: the box is emptied rather
  // than left showing the adapter shown before.
  const char16_t* level = FeatureLevelName(record->m_featureLevel);
  window.SetWindowText(IDC_FEATURE_LEVEL, level != nullptr ? level : u"");
  window.SetWindowText(IDC_VENDOR_DEVICE,
                       platform::Format(u"%X / %X / %X", record->m_desc.VendorId, record->m_desc.DeviceId,
                                        record->m_desc.SubSysId));
  window.UpdateWindow(IDC_FEATURE_LEVEL);
  window.UpdateWindow(IDC_COMPUTE_SUPPORT);
  window.UpdateWindow(IDC_VENDOR_DEVICE);
  g_SelectedAdapter = k;
}

void OnAdapterEditChange(AdapterWindow& window) {
  const int32_t k = g_SelectedAdapter;
  if (const AdapterInfo* record = AdapterAt(k)) {
    window.SetWindowText(IDC_ADAPTER, record->m_name);
    // Sends no notification, so this does not set off OnAdapterSelChange.
    window.ComboSetCurSel(k);
  }
  window.UpdateWindow(IDC_ADAPTER);
  window.FocusDialog();
}
