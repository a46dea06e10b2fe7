/*
 * Works out where a window and its frame go on a screen, and puts a window right once its frame is
 * known. PlaceBeside and KeepInside are plain arithmetic on boxes: they touch no widget and leave
 * the moving to the caller. FrameOf and AvailableAround read the frame and the screen area those
 * two take. WatchFrame joins them: its watcher polls FrameOf after a show, then hands the frame to
 * a callback or applies KeepInside itself. Positions are those of the frame's top left, while the
 * sizes given back are the contents', as QWidget's move and resize take them.
 */
#include "platform/dialogs/placement.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform {

namespace {

DesktopBox BoxOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Waits for the frame after each show; a window the user moves later is
// left where they put it.
class FrameWatch : public QObject {
 public:
  // A child of the window, so it goes when the window does; what `known` captures must last as
  // long.
  FrameWatch(QWidget* window, std::function<void(FrameMargins)> known)
      : QObject(window), window_(window), known_(std::move(known)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != window_) return false;
    switch (event->type()) {
      case QEvent::Show:
        waiting_ = true;
        // Started afresh by each show, so a window hidden and shown again gets its full wait once
        // more.
        since_.start();
        // Some window managers send nothing once the frame is drawn.
        for (int ms : {100, 400, 1200, 3000}) QTimer::singleShot(ms, this, [this] { Look(); });
        break;
      case QEvent::Move:
      case QEvent::Resize:
        Look();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Look() {
    if (!waiting_ || window_.isNull()) return;
    // Past the last look at 3000 ms, with some slack for a late timer. From here on a move is
    // taken to be the user's.
    if (since_.elapsed() > 3500) {
      waiting_ = false;
      return;
    }
    const FrameMargins frame = FrameOf(window_);
    // All zero means no frame yet: keep waiting for the next event or timer.
    if (frame == FrameMargins{}) return;
    // Cleared before anything moves the window: the resize and move below, or those in the
    // callback, send events that come back here.
    waiting_ = false;
    if (known_) {
      known_(frame);
      return;
    }
    // The outer size goes in and the contents' size comes out, so the check below compares it with
    // width() and height(), not with the frame's.
    const DesktopBox at = KeepInside(AvailableAround(window_), BoxOf(window_->frameGeometry()), frame);
    const QRect now = window_->frameGeometry();
    if (at.x == now.x() && at.y == now.y() && at.width == window_->width() && at.height == window_->height()) return;
    window_->resize(at.width, at.height);
    window_->move(at.x, at.y);
  }

  QPointer<QWidget> window_;
  std::function<void(FrameMargins)> known_;
  bool waiting_ = false;
  QElapsedTimer since_;
};

}  // namespace

Placement PlaceBeside(DesktopBox available, DesktopBox owner, int wantWidth, int wantHeight, int leastWidth,
                      int leastHeight, FrameMargins frame) {
  const int gap = 8;
  const int frameWidth = frame.left + frame.right;
  const int frameHeight = frame.top + frame.bottom;
  const int right = available.x + available.width;
  const int bottom = available.y + available.height;
  const int ownerRight = owner.x + owner.width;
  const int ownerBottom = owner.y + owner.height;
  // Room for the contents on each side, in order of preference.
  struct Side {
    int roomWidth;
    int roomHeight;
  };
  // The order matters: 0 is right, 1 left and 2 below, and the code below tests these numbers. A
  // room can be negative, where the owner reaches past the area; it then holds no window of
  // positive size.
  const Side sides[] = {
      {right - ownerRight - gap - frameWidth, available.height - frameHeight},
      {owner.x - available.x - gap - frameWidth, available.height - frameHeight},
      {available.width - frameWidth, bottom - ownerBottom - gap - frameHeight},
  };
  auto fits = [](const Side& s, int w, int h) { return s.roomWidth >= w && s.roomHeight >= h; };
  int chosen = -1;
  for (int i = 0; i < 3 && chosen < 0; ++i) {
    if (fits(sides[i], wantWidth, wantHeight)) chosen = i;
  }
  // No side holds all of it: the roomiest that holds the least.
  long long best = -1;
  if (chosen < 0) {
    for (int i = 0; i < 3; ++i) {
      if (!fits(sides[i], leastWidth, leastHeight)) continue;
      // Only what would be shown counts, so room beyond the wanted size wins nothing. Wanting 820
      // x 720, a side of 490 x 1009 counts 490 x 720 = 352800 and beats one of 1598 x 401, which
      // counts 820 x 401 = 328820. On a tie the earlier side stays.
      const long long area = static_cast<long long>(std::min(wantWidth, sides[i].roomWidth)) *
                              std::min(wantHeight, sides[i].roomHeight);
      if (area > best) {
        best = area;
        chosen = i;
      }
    }
  }
  // The owner moved to the left edge: room to its right that the sides it
  // stands between lack.
  const bool wholeFits = chosen >= 0 && fits(sides[chosen], wantWidth, wantHeight);
  const int shownWidth = chosen >= 0 ? std::min(wantWidth, sides[chosen].roomWidth) : 0;
  const Side aside{right - (available.x + owner.width) - gap - frameWidth, available.height - frameHeight};
  // Taken only for a gain in width. In an area 1600 wide from 0, an owner 600 wide at 500 leaves
  // 490 on either side with a frame 2 wide; at the left edge it leaves 990, so a wanted 820 fits
  // whole at x 608.
  if (!wholeFits && owner.x > available.x && fits(aside, leastWidth, leastHeight) &&
      std::min(wantWidth, aside.roomWidth) > shownWidth) {
    DesktopBox box{available.x + owner.width + gap, 0, std::min(wantWidth, aside.roomWidth),
                   std::min(wantHeight, aside.roomHeight)};
    box.y = std::clamp(owner.y, available.y, bottom - box.height - frameHeight);
    return {box, false, available.x};
  }
  if (chosen >= 0) {
    const Side& side = sides[chosen];
    DesktopBox box{0, 0, std::min(wantWidth, side.roomWidth), std::min(wantHeight, side.roomHeight)};
    const int outerWidth = box.width + frameWidth;
    const int outerHeight = box.height + frameHeight;
    if (chosen == 2) {
      // The side's room already caps the box, so the upper bound is never below the lower one,
      // which std::clamp requires.
      box.x = std::clamp(owner.x, available.x, right - outerWidth);
      box.y = ownerBottom + gap;
    } else {
      box.x = chosen == 0 ? ownerRight + gap : owner.x - gap - outerWidth;
      // Level with the owner where it fits.
      box.y = std::clamp(owner.y, available.y, bottom - outerHeight);
    }
    return {box, false, std::nullopt};
  }
  // No side has room: over the owner, on the screen, no larger than it.
  DesktopBox box{0, 0, std::max(1, std::min(wantWidth, available.width - frameWidth)),
                 std::max(1, std::min(wantHeight, available.height - frameHeight))};
  const int outerWidth = box.width + frameWidth;
  const int outerHeight = box.height + frameHeight;
  // Centred on the owner, then pushed into the area. The size is at least 1, so a tiny area can be
  // smaller than the box; the inner max keeps the bounds in order and the top left corner on the
  // screen.
  box.x = std::clamp(owner.x + (owner.width - outerWidth) / 2, available.x, std::max(available.x, right - outerWidth));
  box.y = std::clamp(owner.y + (owner.height - outerHeight) / 2, available.y,
                     std::max(available.y, bottom - outerHeight));
  return {box, true, std::nullopt};
}

DesktopBox KeepInside(DesktopBox available, DesktopBox window, FrameMargins frame) {
  const int frameWidth = frame.left + frame.right;
  const int frameHeight = frame.top + frame.bottom;
  // `window` is measured with its frame, the result without. In an area of 1920 x 1040 at 0, 0, an
  // outer 822 x 751 at 1500, 900 with a frame of 2 x 31 gives contents of 820 x 720 at 1098, 289.
  DesktopBox box{0, 0, std::max(1, std::min(window.width - frameWidth, available.width - frameWidth)),
                 std::max(1, std::min(window.height - frameHeight, available.height - frameHeight))};
  const int right = available.x + available.width;
  const int bottom = available.y + available.height;
  box.x = std::clamp(window.x, available.x, std::max(available.x, right - box.width - frameWidth));
  box.y = std::clamp(window.y, available.y, std::max(available.y, bottom - box.height - frameHeight));
  return box;
}

void WatchFrame(QWidget* window, std::function<void(FrameMargins)> known) {
  if (window != nullptr) new FrameWatch(window, std::move(known));
}

FrameMargins FrameOf(const QWidget* window) {
  if (window == nullptr || !window->isVisible()) return {};
  const QRect frame = window->frameGeometry();
  const QRect inside = window->geometry();
  // QRect's right and bottom are the last pixel inside, on both rectangles alike, so the
  // differences are exact.
  FrameMargins margins{inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                       frame.bottom() - inside.bottom()};
  // At a fractional scale each side is rounded to a logical pixel: a pixel
  // more keeps the frame's last physical row on the screen.
  const qreal ratio = window->devicePixelRatioF();
  // Zero margins stay zero even at a fractional scale, since FrameWatch reads them as no frame
  // yet.
  if (margins != FrameMargins{} && ratio != std::floor(ratio)) {
    ++margins.right;
    ++margins.bottom;
  }
  return margins;
}

DesktopBox AvailableAround(const QWidget* window) {
  QScreen* screen = window != nullptr ? window->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // With no screen at all the area is empty, not an error.
  if (screen == nullptr) return {};
  return BoxOf(screen->availableGeometry());
}

}  // namespace platform
