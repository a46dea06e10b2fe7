/*
 * Builds the text for scores, their intervals and kept runs. Interval bounds and kept runs' scores
 * pass through the free ScoreText, so they share its letter and truncation, while a stage's own
 * score is worded by its record. No function here keeps state.
 */
#include "record/score_text.h"

#include <cmath>
#include <cstdio>

#include "platform/system/time_text.h"

std::string ScoreText(const std::optional<double>& score, bool singleThreaded) {
  if (!score) return "N/A";
  // The cast drops the fraction instead of rounding: 581.9 single-threaded reads "S581".
  return (singleThreaded ? "S" : "M") + std::to_string(static_cast<long long>(*score));
}

std::string IntervalText(const StageRecord& stage) {
  // An infinite or NaN score gets no interval text, not even the note about too few slices.
  if (!stage.score || !std::isfinite(stage.score->score)) return {};
  if (!stage.interval) return " (too few slices for an interval)";
  return IntervalText(*stage.interval, stage.score->singleThreaded);
}

std::string IntervalText(const ScoreInterval& interval, bool singleThreaded) {
  // The score's own truncation, without its letter.
  return " (95%: " + ScoreText(interval.low, singleThreaded).substr(1) + "\u2013" +
         ScoreText(interval.high, singleThreaded).substr(1) + ")";
}

std::string ScoreLine(const StageRecord& stage) {
  return stage.ScoreText() + IntervalText(stage) + (stage.stopSeen && stage.score ? " (stopped)" : "");
}

std::string KeptRunLabel(const HistoryEntry& e) {
  return "run " + std::to_string(e.id) + ", " + platform::LocalTimeText(e.time) + ", GPU " + ScoreText(e.gpuScore, e.singleThreaded) +
         ", CPU " + ScoreText(e.cpuScore, e.singleThreaded) + (e.stopped ? " (stopped)" : "");
}

std::string KeptRunListing(const HistoryEntry& e) {
  char line[160];
  // snprintf cuts this line to 159 characters; adapter and driver are joined afterwards as
  // strings, outside that limit.
  std::snprintf(line, sizeof line, "%4lld  %s  GPU %-9s CPU %-9s %2d %s%s", static_cast<long long>(e.id),
                platform::LocalTimeText(e.time).c_str(), ScoreText(e.gpuScore, e.singleThreaded).c_str(),
                ScoreText(e.cpuScore, e.singleThreaded).c_str(), e.workers, e.workers == 1 ? "worker " : "workers",
                e.stopped ? "   stopped" : "");
  return std::string(line) + "\n      " + (e.adapter.empty() ? std::string("no adapter") : e.adapter) +
         (e.driver.empty() ? "" : ", driver " + e.driver);
}
