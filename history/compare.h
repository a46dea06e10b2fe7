// Whether two runs differ by more than noise: the kept slices of a stage
// in each, compared with a two-sample test.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The level below which a difference is called real.
constexpr double kSignificance = 0.01;

// Mann–Whitney U, two-sided, by the normal approximation with ties
// corrected: the chance of samples at least this far apart when both came
// from one distribution. 1 when there is nothing to tell them apart.
double MannWhitneyP(std::span<const double> a, std::span<const double> b);

struct StageComparison {
  std::optional<double> scoreA, scoreB;
  bool singleA = false, singleB = false;  // the runs' settings, for the score texts
  // What the two runs measured differently in this stage ("12 workers
  // against 1"); empty when they measured the same, and only then are they
  // compared.
  std::string differs;
  std::optional<double> change;    // of B against A, in percent
  double p = 1.0;
  bool real = false;
  size_t samplesA = 0, samplesB = 0;
};

// The GPU ("gpu") or CPU ("cpu") stage of two results documents: the CPU
// stage only with the same workers and threading, the GPU stage only on the
// same adapter and driver.
StageComparison CompareStage(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b, const char* stage);
