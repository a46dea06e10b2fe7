// How far a score could move: a 95% percentile bootstrap of the score
// formula over the slices its robust mean kept.
#pragma once

#include <cstdint>
#include <optional>

#include "measure/timing_series.h"

struct ScoreInterval {
  double low;
  double high;
};

constexpr int kBootstrapResamples = 10000;
constexpr uint64_t kBootstrapSeed = 0x7A2E11;
// Fewer kept slices than this (in any series) give no interval.
constexpr int kIntervalMinSlices = 5;

// The GPU score's interval: the kept slices of the one series resampled
// with replacement (index: the generator's next number modulo the count),
// the score formula on each resample's mean; the 251st and 9750th of the
// 10,000 scores in order. None with too few slices.
std::optional<ScoreInterval> GpuScoreInterval(const ScoreBasis& basis);
// The CPU score's: each worker's kept slices resampled within that worker,
// in worker order, the workers' means averaged and the score formula on
// that. None when any worker kept too few slices, or there is no worker.
std::optional<ScoreInterval> CpuScoreInterval(const ScoreBasis& basis);
