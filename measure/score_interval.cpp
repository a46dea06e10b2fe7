#include "measure/score_interval.h"

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The scores' own formulas, to the bit: a constant series gives its score.
double GpuScoreOf(double meanMs) { return 10000.0 / (meanMs / 1000.0); }
double CpuScoreOf(size_t workers, double meanMs) {
  const auto k = static_cast<int32_t>(workers) * 10000 / 10;
  return static_cast<double>(k) / (meanMs / 1000.0);
}

// The kept slices of series `i`.
std::vector<uint32_t> Kept(const ScoreBasis& basis, size_t i) {
  std::vector<uint32_t> kept;
  for (size_t k = 0; k < basis.series[i].size(); ++k) {
    if (basis.kept[i][k] && basis.series[i][k] != 0) kept.push_back(basis.series[i][k]);
  }
  return kept;
}

// One resample's mean: as many draws as values, with replacement; the sum
// is taken in integers, as the robust mean takes it.
double ResampledMean(const std::vector<uint32_t>& values, std::mt19937_64& rng) {
  uint64_t sum = 0;
  for (size_t d = 0; d < values.size(); ++d) sum += values[rng() % values.size()];
  return static_cast<double>(sum) / static_cast<double>(values.size());
}

// The 2.5th and 97.5th percentiles: the 251st and the 9750th of 10,000
// scores in order.
ScoreInterval Percentiles(std::vector<double> scores) {
  std::sort(scores.begin(), scores.end());
  const auto n = scores.size();
  return {scores[n / 40], scores[n - n / 40 - 1]};
}

}  // namespace

std::optional<ScoreInterval> GpuScoreInterval(const ScoreBasis& basis) {
  if (basis.series.size() != 1 || basis.kept.size() != 1) return std::nullopt;
  const std::vector<uint32_t> kept = Kept(basis, 0);
  if (kept.size() < static_cast<size_t>(kIntervalMinSlices)) return std::nullopt;
  std::mt19937_64 rng(kBootstrapSeed);
  std::vector<double> scores(kBootstrapResamples);
  for (double& s : scores) s = GpuScoreOf(ResampledMean(kept, rng));
  return Percentiles(std::move(scores));
}

std::optional<ScoreInterval> CpuScoreInterval(const ScoreBasis& basis) {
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
    for (const auto& w : workers) total = ResampledMean(w, rng) + total;
    s = CpuScoreOf(workers.size(), total / static_cast<double>(workers.size()));
  }
  return Percentiles(std::move(scores));
}
