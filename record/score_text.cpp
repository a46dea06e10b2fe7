#include "record/score_text.h"

#include <cmath>

std::string ScoreText(const std::optional<double>& score, bool singleThreaded) {
  if (!score) return "N/A";
  return (singleThreaded ? "S" : "M") + std::to_string(static_cast<long long>(*score));
}

std::string IntervalText(const StageRecord& stage) {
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

