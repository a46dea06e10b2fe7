// Dialog templates as data: controls, texts, styles and positions in dialog
// units, turned into widgets by platform::Dialog.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

enum class ControlClass { kButton, kStatic, kEdit, kComboBox, kProgress };

// Styles, by what they mean for the widget that a control becomes.
enum ControlStyle : uint32_t {
  kPushButton = 1u << 0,
  kDefPushButton = 1u << 1,
  kAutoCheckBox = 1u << 2,
  kGroupBox = 1u << 3,
  kTextLeft = 1u << 4,
  kTextCenter = 1u << 5,
  kNoPrefix = 1u << 6,
  kIconImage = 1u << 7,  // a static control showing icon `iconId`
  kReadOnly = 1u << 8,
  kAutoHScroll = 1u << 9,
  kNoBorder = 1u << 10,
  kStaticEdge = 1u << 11,
  kBorder = 1u << 12,
  kSmooth = 1u << 13,
  kDropDown = 1u << 14,
  kVScroll = 1u << 15,
  kTabStop = 1u << 16,
  kGroup = 1u << 17,
};

struct ControlTemplate {
  int id;
  ControlClass cls;
  const char16_t* text;
  uint32_t style;
  int x, y, cx, cy;
  int iconId = 0;
};

struct DialogTemplate {
  int id;
  const char16_t* caption;
  int x, y, cx, cy;
  const char16_t* fontFace;  // "MS Shell Dlg" stands for the desktop's sans-serif
  int pointSize;
  bool minimizeBox;
  bool appWindow;
  std::span<const ControlTemplate> controls;
  // The order a screen reader reads the controls in, as indices into
  // `controls`; empty: the template's order. Tab keeps the template's order.
  std::span<const int> readingOrder = {};
};

}  // namespace platform
