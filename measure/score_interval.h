// How far a score could move, and how far the change between two runs'
// scores could: a block bootstrap over consecutive slices, the same slice
// positions drawn for every worker, since a slice's time follows the one
// before it and the workers share one machine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "measure/timing_series.h"

struct ScoreInterval {
  double low;
  double high;
};

constexpr int kBootstrapResamples = 10000;
constexpr uint64_t kBootstrapSeed = 0x7A2E11;
// Fewer kept slices than this (in any series) give no interval.
constexpr int kIntervalMinSlices = 5;

// How a stage's slices are resampled. `blockSlices` follows from the lag-1
// autocorrelation r of the workers' average kept slice at each position,
// over the n positions that hold one (r raised by (1 + 3r)/n, which it
// falls short by in short series, and held to 0..0.95):
//   ceil(2 * cbrt(1.5 * L) * (2r / (1 - r^2))^(2/3)), within 1..L/2,
// twice the block length that best estimates the mean's variance for such
// a series; L is the positions up to the last slice timed. A resample
// strings ceil(L/b) blocks, each starting anywhere and wrapping round.
// A resample holds only about L/b independent pieces, so the percentile
// interval is widened by Student's t on `degreesOfFreedom` = L/b - 1
// against the normal quantile, in the logarithm, about the score.
struct BlockPlan {
  int positions = 0;  // L
  int blockSlices = 1;
  int degreesOfFreedom = 1;
};
BlockPlan PlanOf(const ScoreBasis& basis);

// The 97.5th percentile of Student's t on `dof` degrees of freedom.
double StudentT975(double dof);

// The scores' 95% intervals: the score formula on each resample's mean
// (of the workers' means of the kept slices drawn), the 251st and 9750th
// of the 10,000 scores in order, widened as the plan says. None with too
// few kept slices in a series, or no series.
std::optional<ScoreInterval> GpuScoreInterval(const ScoreBasis& basis);
std::optional<ScoreInterval> CpuScoreInterval(const ScoreBasis& basis);

// How documents of schema version 3 and before drew theirs: every kept
// slice resampled alone, as if independent (index: the generator's next
// number modulo the count), each worker within itself; not widened.
std::optional<ScoreInterval> IndependentGpuScoreInterval(const ScoreBasis& basis);
std::optional<ScoreInterval> IndependentCpuScoreInterval(const ScoreBasis& basis);

// How much a stage's score moves from one run to the next in a set of
// repeated runs: the standard deviation of the scores' logarithms. None
// with fewer than 2 scores (or one that is not positive).
std::optional<double> RunToRunSpread(std::span<const double> scores);

// The change of B's score against A's, in percent, with its 95% interval.
struct ChangeInterval {
  double percent = 0.0;  // of the means, as the scores give it
  double low = 0.0;
  double high = 0.0;
};

// How far the scores of one run could be off through its own slices alone,
// as the half width of its 95% interval in the logarithm, at least half a
// clock step over the mean slice: the clock moves in 1 ms steps, so equal
// slices never make a score sure to the digit.
double OwnHalfWidth(double score, const std::optional<ScoreInterval>& interval, double meanSliceMs);

// The change between two sets of runs' scores (each set one or more whole
// runs of one configuration), in percent, with its 95% interval, on the
// scores' logarithms: with at least two runs a side, Welch's interval on the
// difference of their means; with one run on a side, the prediction
// interval of one new run of the other set,
//   t(n - 1) * sd * sqrt(1 + 1/n).
// `ownFloor`: a half width (in the logarithm) the interval is never
// narrower than, from the runs' own intervals. None with one run a side:
// how much runs differ is then unknown.
std::optional<ChangeInterval> SetChange(std::span<const double> a, std::span<const double> b, double ownFloor);
