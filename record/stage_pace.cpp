/*
 * Estimates a stage's remaining time from its notes. StageStarted resets the counts and SliceTimed
 * advances them; Left then passes the pace to TimeLeft. Before any StageStarted, zero slices done
 * make Left return "".
 */
#include "record/stage_pace.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "platform/system/text.h"

std::string TimeLeft(double elapsed, double done, int total, double since) {
  if (done <= 0.0 || done >= total) return {};
  // With 5 of 20 slices done in 10 s, the last 3 s ago: 10 / 5 * 15 - 3 = 27 s.
  const double left = elapsed / done * (total - done) - since;
  return platform::MinutesSeconds(static_cast<int64_t>(std::floor(std::max(left, 0.0))));
}

void StagePace::Take(const RunNote& note, int64_t nowMs) {
  if (const auto* started = std::get_if<StageStarted>(&note)) {
    stage_ = started->stage;
    workers_ = started->stage == Stage::kCpu ? std::max(started->workers, 1) : 1;
    slices_ = started->slices;
    slicesNoted_ = 0;
    perWorker_.assign(static_cast<size_t>(workers_), 0);
    stageStartMs_ = lastSliceMs_ = nowMs;
  } else if (const auto* timed = std::get_if<SliceTimed>(&note)) {
    ++slicesNoted_;
    if (static_cast<size_t>(timed->worker) < perWorker_.size()) ++perWorker_[static_cast<size_t>(timed->worker)];
    lastSliceMs_ = nowMs;
  }
}

std::string StagePace::Left(int64_t nowMs) const {
  if (std::find(perWorker_.begin(), perWorker_.end(), 0) != perWorker_.end()) return {};
  // Slices are counted over all workers, so 8 slices from 4 workers count as 2 done.
  return TimeLeft(static_cast<double>(lastSliceMs_ - stageStartMs_) / 1000.0,
                  static_cast<double>(slicesNoted_) / workers_, slices_,
                  static_cast<double>(nowMs - lastSliceMs_) / 1000.0);
}
