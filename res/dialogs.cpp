/*
 * Holds the layouts of the main and About dialogs as constant tables, plus the lookup for one menu
 * text. Each template ties a control array to a dialog id, title, size and font. The main one also
 * carries a separate reading order, because its array is not laid out in the order the dialog is
 * seen.
 */
#include "res/dialogs.h"

#include "res/resource.h"

using namespace platform;

namespace {

// kMainReadingOrder refers to these entries by index, so adding, removing or moving one means
// renumbering it. Its first steps, 3, 2, 5, are the Settings box, the Adapter label and the
// adapter list.
constexpr ControlTemplate kMainControls[] = {
    {IDOK, ControlClass::kButton, u"Benchmark", kDefPushButton | kTabStop, 204, 174, 60, 14},
    {IDCANCEL, ControlClass::kButton, u"Quit", kPushButton | kTabStop, 204, 192, 60, 14},
    {-1, ControlClass::kStatic, u"Adapter", kTextLeft | kGroup, 24, 24, 144, 8},
    {-1, ControlClass::kButton, u"Settings", kGroupBox, 6, 6, 186, 78},
    {IDC_PROGRESS, ControlClass::kProgress, u"", kSmooth | kBorder, 204, 138, 60, 12},
    {IDC_ADAPTER, ControlClass::kComboBox, nullptr, kDropDown | kVScroll | kTabStop, 24, 36, 150, 72},
    {IDC_SINGLETHREADED, ControlClass::kButton, u"D3D11_CREATE_DEVICE_SINGLETHREADED",
     kAutoCheckBox | kTabStop, 24, 60, 158, 10},
    {IDC_GPU_SCORE, ControlClass::kEdit, u"", kTextCenter | kReadOnly | kTabStop | kNoBorder, 198, 30, 72, 24},
    {-1, ControlClass::kButton, u"Adapter properties", kGroupBox, 6, 90, 186, 120},
    {-1, ControlClass::kStatic, u"GPU Score", kTextCenter | kGroup, 198, 18, 72, 8},
    {IDC_FEATURE_LEVEL, ControlClass::kEdit, u"", kAutoHScroll | kReadOnly | kTabStop | kStaticEdge, 24, 121,
     150, 12},
    {-1, ControlClass::kStatic, u"Feature level", kTextLeft | kGroup, 24, 108, 150, 8},
    {IDC_COMPUTE_SUPPORT, ControlClass::kEdit, u"", kAutoHScroll | kReadOnly | kTabStop | kStaticEdge, 24, 151,
     150, 12},
    {-1, ControlClass::kStatic, u"DirectCompute support", kTextLeft | kGroup, 24, 138, 150, 8},
    {IDC_STATUS, ControlClass::kEdit, u"", kAutoHScroll | kReadOnly | kTabStop | kNoBorder, 204, 123, 72, 12},
    {IDC_VENDOR_DEVICE, ControlClass::kEdit, u"", kAutoHScroll | kReadOnly | kTabStop | kStaticEdge, 24, 180,
     150, 12},
    {-1, ControlClass::kStatic, u"Vendor / Device / Subsystem", kTextLeft | kGroup, 24, 168, 150, 8},
    {IDC_CPU_SCORE, ControlClass::kEdit, u"", kTextCenter | kReadOnly | kTabStop | kNoBorder, 198, 84, 72, 24},
    {-1, ControlClass::kStatic, u"CPU Score", kTextCenter | kGroup, 198, 72, 72, 8},
    {-1, ControlClass::kStatic, u"VS", kTextCenter | kGroup, 198, 54, 72, 8},
};

// The version text is joined at compile time, so TARNWELL_VERSION has to be a string literal.
constexpr ControlTemplate kAboutControls[] = {
    {-1, ControlClass::kStatic, nullptr, kIconImage, 14, 14, 20, 20, IDR_MAINFRAME},
    {-1, ControlClass::kStatic, u"Tarnwell", kTextLeft | kNoPrefix | kGroup, 42, 14, 114, 8},
    {-1, ControlClass::kStatic, u"Version " TARNWELL_VERSION, kTextLeft | kGroup, 42, 26, 114, 8},
    {IDOK, ControlClass::kButton, u"OK", kDefPushButton | kGroup | kTabStop, 113, 41, 50, 14},
};

}  // namespace

// Down the left column, then down the right one, as the dialog is seen.
constexpr int kMainReadingOrder[] = {3, 2, 5, 6, 8, 11, 10, 13, 12, 16, 15, 9, 7, 19, 18, 17, 14, 4, 0, 1};

// The controls reach 276 across (status field, 204 + 72) and 210 down (Adapter properties, 90 +
// 120), which leaves little room within 280 by 219.
const DialogTemplate kMainDialogTemplate{IDD_MAIN_DIALOG, u"Tarnwell", 0, 0, 280, 219, u"MS Shell Dlg", 8,
                                         false, true, kMainControls, kMainReadingOrder};

// No reading order is passed here; the array already runs from the icon down to OK.
const DialogTemplate kAboutDialogTemplate{IDD_ABOUTBOX, u"About Tarnwell", 0, 0, 170, 62, u"MS Shell Dlg", 8,
                                          false, false, kAboutControls};

// An unknown id gives null, so callers must check. The text is a literal and is not to be freed.
const char16_t* LookUpString(int id) {
  switch (id) {
    case IDS_ABOUTBOX: return u"&About Tarnwell...";
    default: return nullptr;
  }
}
