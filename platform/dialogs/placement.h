// Where a window goes on the desktop: beside another where the screen has
// room, else over it; always wholly on the screen with the frame the window
// manager draws around it.
#pragma once

#include <functional>
#include <optional>

class QWidget;

namespace platform {

// A rectangle on the desktop, in the toolkit's logical pixels.
struct DesktopBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const DesktopBox&) const = default;
};
// What the window manager adds around a window's contents.
struct FrameMargins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const FrameMargins&) const = default;
};

struct Placement {
  DesktopBox box;          // the frame's top left and the contents' size
  bool overOwner = false;  // no side had room: it covers the owner
  // Where the owner's frame moves first, when moving it to the area's left
  // edge makes room the sides it stands between do not have.
  std::optional<int> ownerX;
};

// A window of `want` contents beside `owner` (right, else left, else below)
// in the screen's `available` area: on the first side with room for all of
// it; else beside the owner moved to the area's left edge, where that gives
// more room; else on the roomiest side with room for `least`, made smaller
// to fit; else over the owner, never larger than the area. Always wholly
// inside it.
Placement PlaceBeside(DesktopBox available, DesktopBox owner, int wantWidth, int wantHeight, int leastWidth,
                      int leastHeight, FrameMargins frame);

// The frame's top left and the contents' size that put `window`, frame and
// all, inside `available`, moved as little as it can be and made smaller
// only where it is larger than the area.
DesktopBox KeepInside(DesktopBox available, DesktopBox window, FrameMargins frame);

// Once the window manager has said how wide its frame around `window` is
// (within a few seconds of each time it is shown), calls `known` with the
// frame; with no callback, moves the window so that its frame lies wholly
// on its screen. Where no frame is drawn nothing is called.
void WatchFrame(QWidget* window, std::function<void(FrameMargins)> known = {});

// The frame around `window` as the window manager reports it; all zero
// before it is shown or where none is drawn.
FrameMargins FrameOf(const QWidget* window);

// The available area of the screen `window` is on, or the primary one.
DesktopBox AvailableAround(const QWidget* window);

}  // namespace platform
