// How long the stage going on still needs, from the pace of its slices:
// one estimate for the console's live line and the Results window alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measure/run_notes.h"

// The time a stage still needs: the time its `done` slices (of `total`)
// took until the last of them ended, for each slice to come, less the time
// `since` then; seconds in, "m:ss" out. "" before the first slice, and once
// all are done.
std::string TimeLeft(double elapsed, double done, int total, double since);

class StagePace {
 public:
  // `nowMs`: any clock in milliseconds, the same for Left.
  void Take(const RunNote& note, int64_t nowMs);
  Stage stage() const { return stage_; }
  // The stage's time left, as TimeLeft gives it; "" until every worker has
  // timed a slice: workers sharing processors end their first slices late
  // and together, and the first alone would make the stage seem far longer.
  std::string Left(int64_t nowMs) const;

 private:
  Stage stage_ = Stage::kGpu;
  int32_t workers_ = 1;
  int32_t slices_ = kSlicesPerSeries;
  int64_t slicesNoted_ = 0;
  std::vector<int32_t> perWorker_;  // slices each worker has timed
  int64_t stageStartMs_ = 0;
  int64_t lastSliceMs_ = 0;
};
