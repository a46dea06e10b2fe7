/*
 * Estimates 95% intervals for scores and for the change between sets of runs. The block path
 * checks the basis, plans a block length, resamples mean slices, maps them to scores, then takes
 * percentiles and widens them; the independent path draws slices singly and stops at the
 * percentiles. Both start a fresh generator from kBootstrapSeed, so a basis gives the same
 * interval again as long as the order of draws and additions is kept. RunToRunSpread, OwnHalfWidth
 * and SetChange work on the logarithms of finished scores instead, and OwnHalfWidth's result is on
 * the scale SetChange takes as its floor.
 */
#include "measure/score_interval.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kNormal975 = 1.959963984540054;

// The scores' own formulas, to the bit: a constant series gives its score.
double GpuScoreOf(double meanMs) { return GpuScoreOfMean(meanMs); }
double CpuScoreOf(size_t workers, double meanMs) { return CpuScoreOfMean(workers, meanMs); }

// Does no range check: callers keep i within both vectors and k below kSlicesPerSeries. The zero
// test matters for a basis not built by BasisOf, which itself never marks a zero entry as kept.
bool Usable(const ScoreBasis& basis, size_t i, size_t k) {
  return basis.kept[i][k] && basis.series[i][k] != 0;
}

// Whether every series kept enough slices for an interval.
bool Enough(const ScoreBasis& basis) {
  // The sizes must agree because the resampling indexes kept and robustMeans by the series'
  // number. A robustMean that is not finite would leave no score to centre the interval on.
  if (basis.series.empty() || basis.kept.size() != basis.series.size() ||
      basis.robustMeans.size() != basis.series.size() || !std::isfinite(basis.robustMean)) {
    return false;
  }
  for (size_t i = 0; i < basis.series.size(); ++i) {
    int kept = 0;
    for (size_t k = 0; k < kSlicesPerSeries; ++k) kept += Usable(basis, i, k) ? 1 : 0;
    if (kept < kIntervalMinSlices) return false;
  }
  return true;
}

// The 2.5th and 97.5th percentiles: the 251st and the 9750th of 10,000
// values in order.
ScoreInterval Percentiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  // For 10,000 values these are indices 250 and 9749, which leaves 250 values outside on each
  // side. The list must not be empty.
  return {values[n / 40], values[n - n / 40 - 1]};
}

// Each resample's mean of the workers' means, in draw order.
std::vector<double> ResampledMeans(const ScoreBasis& basis, const BlockPlan& plan, uint64_t seed) {
  const auto positions = static_cast<size_t>(plan.positions);
  const auto block = static_cast<size_t>(plan.blockSlices);
  const size_t workers = basis.series.size();
  std::mt19937_64 rng(seed);
  std::vector<size_t> drawn(positions);
  std::vector<double> means(kBootstrapResamples);
  for (double& mean : means) {
    for (size_t taken = 0; taken < positions;) {
      const size_t start = rng() % positions;
      // With 50 positions, a block of 8 starting at 47 takes 47, 48, 49, then 0 to 4. The last
      // block is cut short so that exactly `positions` slices are drawn.
      for (size_t j = 0; j < block && taken < positions; ++j) drawn[taken++] = (start + j) % positions;
    }
    double total = 0.0;
    for (size_t w = 0; w < workers; ++w) {
      uint64_t sum = 0, count = 0;
      for (size_t k : drawn) {
        if (!Usable(basis, w, k)) continue;
        sum += basis.series[w][k];
        ++count;
      }
      // A resample that drew none of this worker's kept slices takes its own mean.
      const double m = count == 0 ? basis.robustMeans[w] : static_cast<double>(sum) / static_cast<double>(count);
      // Workers are added in series order from 0.0, as BasisOf adds them, so constant series give
      // robustMean back to the bit.
      total = m + total;
    }
    mean = total / static_cast<double>(workers);
  }
  return means;
}

// The percentile interval of `scores` about `score`, widened by t/z in the
// logarithm.
ScoreInterval Widened(const ScoreInterval& p, double score, const BlockPlan& plan) {
  // With 5 degrees of freedom k is 2.5706 / 1.96 = 1.31, so percentiles of 90 and 110 about a
  // score of 100 move out to about 87.1 and 113.3.
  const double k = StudentT975(plan.degreesOfFreedom) / kNormal975;
  return {score * std::pow(p.low / score, k), score * std::pow(p.high / score, k)};
}

template <typename Score>
std::optional<ScoreInterval> BlockInterval(const ScoreBasis& basis, Score scoreOf) {
  if (!Enough(basis)) return std::nullopt;
  const BlockPlan plan = PlanOf(basis);
  std::vector<double> scores = ResampledMeans(basis, plan, kBootstrapSeed);
  // The formula comes before the sorting in Percentiles: a longer mean slice gives a lower score,
  // so percentiles of the means would come out with low and high swapped.
  for (double& s : scores) s = scoreOf(s);
  return Widened(Percentiles(std::move(scores)), scoreOf(basis.robustMean), plan);
}

// The kept slices of series `i`.
std::vector<uint32_t> Kept(const ScoreBasis& basis, size_t i) {
  std::vector<uint32_t> kept;
  for (size_t k = 0; k < basis.series[i].size(); ++k) {
    if (Usable(basis, i, k)) kept.push_back(basis.series[i][k]);
  }
  return kept;
}

// One resample's mean: as many draws as values, with replacement; the sum
// is taken in integers, as the robust mean takes it.
double IndependentMean(const std::vector<uint32_t>& values, std::mt19937_64& rng) {
  uint64_t sum = 0;
  for (size_t d = 0; d < values.size(); ++d) sum += values[rng() % values.size()];
  return static_cast<double>(sum) / static_cast<double>(values.size());
}

// Sample variance, divided by n - 1. It needs at least two values, which the callers check; a
// single one would give 0 / 0.
double Variance(const std::vector<double>& values) {
  double mean = 0.0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return squares / static_cast<double>(values.size() - 1);
}

}  // namespace

double StudentT975(double dof) {
  static constexpr double kTable[] = {12.7062, 4.3027, 3.1824, 2.7764, 2.5706, 2.4469, 2.3646, 2.3060,
                                      2.2622,  2.2281, 2.2010, 2.1788, 2.1604, 2.1448, 2.1314, 2.1199,
                                      2.1098,  2.1009, 2.0930, 2.0860, 2.0796, 2.0739, 2.0687, 2.0639,
                                      2.0595,  2.0555, 2.0518, 2.0484, 2.0452, 2.0423};
  constexpr int kListed = static_cast<int>(std::size(kTable));
  // Rounding down errs towards a wider interval, since fewer degrees mean a larger t: 6.9 becomes
  // 6 and gives 2.4469. Anything below 1 counts as 1, and so does NaN, because std::max returns
  // its first argument when the comparison fails.
  const int whole = static_cast<int>(std::floor(std::max(1.0, dof)));
  if (whole <= kListed) return kTable[whole - 1];
  // Beyond the table, the Cornish-Fisher expansion: within 1e-4 there.
  const double z = kNormal975, v = whole;
  const double z3 = z * z * z, z5 = z3 * z * z;
  // At v = 31 the two corrections add 0.0765 and 0.0029 to z, giving 2.0394, which carries on
  // smoothly from the table's last entry, 2.0423.
  return z + (z3 + z) / (4 * v) + (5 * z5 + 16 * z3 + 3 * z) / (96 * v * v);
}

BlockPlan PlanOf(const ScoreBasis& basis) {
  BlockPlan plan;
  std::vector<double> average;
  for (size_t k = 0; k < kSlicesPerSeries; ++k) {
    double sum = 0.0;
    int count = 0;
    bool timed = false;
    for (size_t i = 0; i < basis.series.size() && i < basis.kept.size(); ++i) {
      timed = timed || basis.series[i][k] != 0;
      if (!Usable(basis, i, k)) continue;
      sum += basis.series[i][k];
      ++count;
    }
    // Ends as the last timed position plus one, so gaps before it still count: slices timed at 0
    // and 39 alone give 40.
    if (timed) plan.positions = static_cast<int>(k) + 1;
    if (count > 0) average.push_back(sum / count);
  }
  // One average has no neighbour to compare with, so the plan keeps blocks of one slice and one
  // degree of freedom.
  if (average.size() < 2) return plan;
  double mean = 0.0;
  for (double v : average) mean += v;
  mean /= static_cast<double>(average.size());
  double lagged = 0.0, squares = 0.0;
  for (size_t k = 0; k < average.size(); ++k) {
    squares += (average[k] - mean) * (average[k] - mean);
    // Positions without a kept slice were left out of `average`, so the two values compared here
    // may lie more than one slice apart.
    if (k > 0) lagged += (average[k] - mean) * (average[k - 1] - mean);
  }
  // Equal averages have no spread, and r is then taken as 0 instead of 0 / 0.
  double r = squares > 0.0 ? lagged / squares : 0.0;
  // With r = 0.3 over 50 averages this gives 0.3 + 1.9 / 50 = 0.338. The cap of 0.95 keeps 1 - r *
  // r below from reaching 0, and a negative r becomes 0, which leads to blocks of one slice.
  r = std::clamp(r + (1.0 + 3.0 * r) / static_cast<double>(average.size()), 0.0, 0.95);
  const double length =
      std::ceil(2.0 * std::cbrt(1.5 * plan.positions) * std::pow(2.0 * r / (1.0 - r * r), 2.0 / 3.0));
  // Going on with r = 0.338 and 50 positions, the length is 7.04 rounded up to 8, and 50 / 8 - 1
  // in whole numbers leaves 5 degrees of freedom. The inner max keeps the upper bound from falling
  // below the lower one, which std::clamp does not allow.
  plan.blockSlices = static_cast<int>(std::clamp(length, 1.0, std::max(1.0, plan.positions / 2.0)));
  plan.degreesOfFreedom = std::max(1, plan.positions / plan.blockSlices - 1);
  return plan;
}

std::optional<ScoreInterval> GpuScoreInterval(const ScoreBasis& basis) {
  if (basis.series.size() != 1) return std::nullopt;
  return BlockInterval(basis, GpuScoreOf);
}

std::optional<ScoreInterval> CpuScoreInterval(const ScoreBasis& basis) {
  const size_t workers = basis.series.size();
  return BlockInterval(basis, [workers](double mean) { return CpuScoreOf(workers, mean); });
}

std::optional<ScoreInterval> IndependentGpuScoreInterval(const ScoreBasis& basis) {
  if (basis.series.size() != 1 || basis.kept.size() != 1) return std::nullopt;
  const std::vector<uint32_t> kept = Kept(basis, 0);
  if (kept.size() < static_cast<size_t>(kIntervalMinSlices)) return std::nullopt;
  std::mt19937_64 rng(kBootstrapSeed);
  std::vector<double> scores(kBootstrapResamples);
  for (double& s : scores) s = GpuScoreOf(IndependentMean(kept, rng));
  return Percentiles(std::move(scores));
}

std::optional<ScoreInterval> IndependentCpuScoreInterval(const ScoreBasis& basis) {
  if (basis.series.empty() || basis.kept.size() != basis.series.size()) return std::nullopt;
  std::vector<std::vector<uint32_t>> workers;
  for (size_t i = 0; i < basis.series.size(); ++i) {
    workers.push_back(Kept(basis, i));
    if (workers.back().size() < static_cast<size_t>(kIntervalMinSlices)) return std::nullopt;
  }
  std::mt19937_64 rng(kBootstrapSeed);
  std::vector<double> scores(kBootstrapResamples);
  for (double& s : scores) {
    double total = 0.0;
    // One generator runs through all workers and resamples, so taking the workers in another order
    // changes the interval.
    for (const auto& w : workers) total = IndependentMean(w, rng) + total;
    s = CpuScoreOf(workers.size(), total / static_cast<double>(workers.size()));
  }
  return Percentiles(std::move(scores));
}

namespace {

std::optional<std::vector<double>> Logs(std::span<const double> scores) {
  std::vector<double> logs;
  for (double s : scores) {
    // Written as a negation so that NaN is refused too. One bad score gives up the whole set; an
    // empty set passes as an empty list, so callers check the size.
    if (!(s > 0.0) || !std::isfinite(s)) return std::nullopt;
    logs.push_back(std::log(s));
  }
  return logs;
}

double Mean(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// Undoes the logarithm: log(110 / 100) = 0.0953 gives 10. expm1 keeps the digits of very small
// changes.
double Percent(double logRatio) { return std::expm1(logRatio) * 100.0; }

// Half a clock step over the mean slice, in the logarithm.
double ClockStep(double meanMs) { return meanMs > 0.0 ? std::log1p(0.5 / meanMs) : 0.0; }

}  // namespace

std::optional<double> RunToRunSpread(std::span<const double> scores) {
  const auto logs = Logs(scores);
  if (!logs || logs->size() < 2) return std::nullopt;
  // Scores of 100 and 110 differ by 0.0953 in the logarithm, a spread of 0.0674, or roughly 7%.
  return std::sqrt(Variance(*logs));
}

double OwnHalfWidth(double score, const std::optional<ScoreInterval>& interval, double meanSliceMs) {
  double half = 0.0;
  if (interval && interval->low > 0.0 && interval->high > 0.0 && score > 0.0) {
    // The interval need not be even about the score, so the wider side counts: 95 to 104 about 100
    // gives 0.0513 and 0.0392, and 0.0513 is used.
    half = std::max(std::log(score / interval->low), std::log(interval->high / score));
  }
  return std::max(half, ClockStep(meanSliceMs));
}

std::optional<ChangeInterval> SetChange(std::span<const double> a, std::span<const double> b, double ownFloor) {
  const auto logA = Logs(a), logB = Logs(b);
  if (!logA || !logB || logA->empty() || logB->empty()) return std::nullopt;
  const size_t na = logA->size(), nb = logB->size();
  if (na == 1 && nb == 1) return std::nullopt;
  const double observed = Mean(*logB) - Mean(*logA);
  double se = 0.0, dof = 1.0;
  if (na >= 2 && nb >= 2) {
    const double va = Variance(*logA) / static_cast<double>(na), vb = Variance(*logB) / static_cast<double>(nb);
    se = std::sqrt(va + vb);
    // Welch's degrees of freedom: three runs a side give 4 when both spread alike and 2 when one
    // side holds all the spread. With no spread at all the formula would be 0 / 0, so the pooled
    // count stands in.
    dof = va + vb > 0.0 ? (va + vb) * (va + vb) / (va * va / static_cast<double>(na - 1) + vb * vb / static_cast<double>(nb - 1))
                        : static_cast<double>(na + nb - 2);
  } else {
    // One run against a set: where would one more run of the set fall?
    const std::vector<double>& set = na >= 2 ? *logA : *logB;
    const double n = static_cast<double>(set.size());
    // The 1 is the new run's own scatter and 1 / n the doubt in the set's mean. Four runs with a
    // deviation of 0.02 give 0.0224 on 3 degrees of freedom.
    se = std::sqrt(Variance(set) * (1.0 + 1.0 / n));
    dof = n - 1.0;
  }
  // Identical scores make se 0, and the floor then keeps the interval from shrinking to a point.
  const double half = std::max(StudentT975(dof) * se, ownFloor);
  // The limits are even in the logarithm but not in percent: no change with a half width of 0.1
  // reads as -9.5 to +10.5.
  return ChangeInterval{Percent(observed), Percent(observed - half), Percent(observed + half)};
}

