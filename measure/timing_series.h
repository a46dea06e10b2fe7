// Slice timings, their robust mean, and the two scores made from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr int kSlicesPerSeries = 50;

// Milliseconds per slice; 0 means no sample.
using TimingSeries = std::array<uint32_t, kSlicesPerSeries>;

// Which entries of a series a robust mean rests on.
using KeptSamples = std::array<bool, kSlicesPerSeries>;

// Mean of the non-zero entries after those more than three standard
// deviations from their mean are dropped. When all non-zero entries are equal
// it is that value; a series with no non-zero entry has no mean (NaN).
// `kept`, when given, receives the entries the mean rests on.
double RobustMean(const TimingSeries& series, KeptSamples* kept = nullptr);

// The clip's band: the mean of the non-zero entries and three population
// standard deviations; an entry is kept when it lies strictly inside.
// NaN for a series with no non-zero entry.
struct ClipBand {
  double mean;
  double limit;
};
ClipBand ClipBandOf(const TimingSeries& series);

// The mean of the series' robust means: the CPU score's denominator, and
// for one series its robust mean. NaN for no series.
double MeanOfRobustMeans(std::span<const TimingSeries> series);

// What a score rests on: each series with the entries its robust mean kept,
// and the mean over those robust means.
struct ScoreBasis {
  std::vector<TimingSeries> series;
  std::vector<KeptSamples> kept;
  std::vector<double> robustMeans;
  double robustMean = 0.0;  // NaN when it rests on no sample
};
ScoreBasis BasisOf(std::span<const TimingSeries> series);

double GpuScore(const TimingSeries& series);
double CpuScore(std::span<const TimingSeries> series);

// The score formulas on a mean slice in milliseconds, to the bit of the
// scores above: 10,000 over the mean in seconds for the GPU, and the
// workers' share of 10,000 calls over it for the CPU.
double GpuScoreOfMean(double meanMs);
double CpuScoreOfMean(size_t workers, double meanMs);
// The mean slice in milliseconds that a GPU score stands for.
double GpuMeanOfScore(double score);
