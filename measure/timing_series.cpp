/*
 * Reduces slice timings to a clipped mean and turns that mean into the GPU and CPU scores.
 * ClipBandOf sets the band from all samples, RobustMean averages the entries inside it in a single
 * pass, and BasisOf keeps the same results with their flags. Entries are summed as integers and
 * the series' means in one fixed order, so a basis and the score functions agree to the bit. A
 * series without samples gives NaN, which carries through to the score.
 */
#include "measure/timing_series.h"

#include <cmath>
#include <limits>

#include "platform/system/text.h"
#include "res/resource.h"

namespace {
constexpr double kClipFactor = 3.0;
constexpr double kGpuNumerator = 10000.0;
constexpr double kMillisecondsPerSecond = 1000.0;
}  // namespace

ClipBand ClipBandOf(const TimingSeries& series) {
  uint32_t sum = 0;
  uint32_t count = 0;
  for (uint32_t entry : series) {
    if (entry != 0) {
      sum += entry;
      ++count;
    }
  }
  if (count == 0) return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  const double mean = static_cast<double>(sum) / static_cast<double>(count);

  double sq = 0.0;
  for (uint32_t entry : series) {
    if (entry != 0) {
      const double d = static_cast<double>(entry) - mean;
      sq += d * d;
    }
  }
  const double variance = sq / static_cast<double>(count);
  return {mean, std::sqrt(variance) * kClipFactor};
}

double RobustMean(const TimingSeries& series, KeptSamples* kept) {
  if (kept != nullptr) kept->fill(false);
  const ClipBand band = ClipBandOf(series);
  if (std::isnan(band.mean)) return band.mean;
  const double mean = band.mean;
  const double limit = band.limit;

  uint32_t acceptedSum = 0;
  uint32_t accepted = 0;
  uint32_t first = 0;
  bool allEqual = true;
  for (size_t i = 0; i < series.size(); ++i) {
    const uint32_t entry = series[i];
    if (entry == 0) continue;
    if (first == 0) first = entry;
    allEqual = allEqual && entry == first;
    // With 49 slices of 100 ms and one of 200, the mean is 102 and the deviation 14, so the limit
    // is 42: the slice 98 away is dropped and the result is 100. The band is not taken again
    // afterwards.
    if (limit > std::fabs(static_cast<double>(entry) - mean)) {
      acceptedSum += entry;
      ++accepted;
      if (kept != nullptr) (*kept)[i] = true;
    }
  }
  if (accepted == 0) {
    // Equal entries have sigma 0 and the strict test takes none of them.
    if (!allEqual) return std::numeric_limits<double>::quiet_NaN();
    if (kept != nullptr) {
      // The strict test left these flags false, so they are set here to match the mean returned.
      for (size_t i = 0; i < series.size(); ++i) (*kept)[i] = series[i] != 0;
    }
    return static_cast<double>(first);
  }
  return static_cast<double>(acceptedSum) / static_cast<double>(accepted);
}

// A mean slice of 500 ms gives 10000 / 0.5 = 20000.
double GpuScoreOfMean(double meanMs) { return kGpuNumerator / (meanMs / kMillisecondsPerSecond); }

double CpuScoreOfMean(size_t workers, double meanMs) {
  // Comes to 1000 for each worker: 8 workers give 8000, and a mean slice of 500 ms then scores
  // 16000.
  const int32_t k = (static_cast<int32_t>(workers) * 10000) / 10;
  return static_cast<double>(k) / (meanMs / kMillisecondsPerSecond);
}

// The inverse of GpuScoreOfMean: 20000 gives 500 ms again, up to rounding.
double GpuMeanOfScore(double score) { return kGpuNumerator / score * kMillisecondsPerSecond; }

double GpuScore(const TimingSeries& series) { return GpuScoreOfMean(RobustMean(series)); }

double MeanOfRobustMeans(std::span<const TimingSeries> series) {
  if (series.empty()) return std::numeric_limits<double>::quiet_NaN();
  double total = 0.0;
  // A single series without samples makes the total NaN, however many others have a mean.
  for (const TimingSeries& s : series) total = RobustMean(s) + total;
  return total / static_cast<double>(series.size());
}

ScoreBasis BasisOf(std::span<const TimingSeries> series) {
  ScoreBasis basis;
  basis.series.assign(series.begin(), series.end());
  for (const TimingSeries& s : series) {
    KeptSamples kept{};
    basis.robustMeans.push_back(RobustMean(s, &kept));
    basis.kept.push_back(kept);
  }
  // The means just taken, added in MeanOfRobustMeans' order: the same bits.
  double total = 0.0;
  for (double mean : basis.robustMeans) total = mean + total;
  basis.robustMean = series.empty() ? std::numeric_limits<double>::quiet_NaN()
                                    : total / static_cast<double>(series.size());
  return basis;
}

double CpuScore(std::span<const TimingSeries> series) {
  return CpuScoreOfMean(series.size(), MeanOfRobustMeans(series));
}
