// The kept runs' scores over time: a chart a stage, a series a configuration
// (machine, adapter, settings), each score with its 95% interval as a bar,
// and a marker, naming both versions, where the driver changes.
#pragma once

#include <string>
#include <vector>

#include "platform/dialogs/picture.h"
#include "record/run_session.h"

class QWidget;

// The object name of the kept runs' window, which a screen reader meets as
// a window.
inline constexpr char kTrendWindowName[] = "tarnwell-over-time";

// A time axis from `firstMs` to `lastMs` (milliseconds since the epoch,
// with room either side) whose ticks fall on round local times: whole
// minutes, hours or days, a round step apart.
struct TimeTicks {
  int64_t fromMs = 0;
  int64_t toMs = 0;
  int count = 2;  // ticks, both ends included
};
TimeTicks RoundTimeTicks(int64_t firstMs, int64_t lastMs, int offsetFromUtcSeconds);

// A widget showing the trend of `points` (oldest first).
// `runs`: how many runs the points were drawn from, when more than them.
QWidget* MakeTrendView(const std::vector<TrendPoint>& points, QWidget* parent = nullptr, int64_t runs = 0);
// Shows the trend in a window of its own beside `beside` (a widget, or
// null), replacing the one shown before; it lives until the program ends
// or the next one replaces it.
void ShowTrendWindow(const std::vector<TrendPoint>& points, void* beside, int64_t runs = 0);
// The same drawn as a PNG or SVG picture of `width` x `height` pixels.
Said DrawTrendPicture(const std::vector<TrendPoint>& points, platform::PictureFormat format, int width, int height,
                      std::string* bytes, int64_t runs = 0);
