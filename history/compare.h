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
  std::string textA, textB;        // as the score boxes show them
  std::optional<double> change;    // of B against A, in percent
  double p = 1.0;
  bool real = false;
  size_t samplesA = 0, samplesB = 0;
};

// The GPU ("gpu") or CPU ("cpu") stage of two results documents.
StageComparison CompareStage(const nlohmann::json& a, const nlohmann::json& b, const char* stage);

// "GPU: M839 vs M872, +3.9% (real difference, p = 0.003)".
std::string ComparisonLine(const char* label, const StageComparison& c);
