#include "history/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using json = nlohmann::json;

// The kept slices of a stage: the GPU's series, or every CPU worker's.
std::vector<double> KeptSlices(const json& doc, const char* stage) {
  std::vector<double> out;
  auto take = [&out](const json& series) {
    const auto& ms = series["slicesMs"];
    const auto& kept = series["kept"];
    for (size_t i = 0; i < ms.size() && i < kept.size(); ++i) {
      if (kept[i].get<bool>() && ms[i].get<double>() > 0) out.push_back(ms[i].get<double>());
    }
  };
  const json& s = doc[stage];
  if (std::string(stage) == "gpu") {
    take(s);
  } else {
    for (const json& w : s["workers"]) take(w);
  }
  return out;
}

std::string ScoreText(const json& doc, const std::optional<double>& score) {
  if (!score) return "N/A";
  const bool single = doc["settings"]["singleThreaded"].get<bool>();
  return (single ? "S" : "M") + std::to_string(static_cast<long long>(*score));
}

}  // namespace

double MannWhitneyP(std::span<const double> a, std::span<const double> b) {
  const size_t n1 = a.size(), n2 = b.size();
  if (n1 == 0 || n2 == 0) return 1.0;
  std::vector<std::pair<double, int>> all;
  all.reserve(n1 + n2);
  for (double v : a) all.push_back({v, 0});
  for (double v : b) all.push_back({v, 1});
  std::sort(all.begin(), all.end());
  const double n = static_cast<double>(all.size());
  double rankSumA = 0.0, ties = 0.0;
  for (size_t i = 0; i < all.size();) {
    size_t j = i;
    while (j < all.size() && all[j].first == all[i].first) ++j;
    const double rank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2.0;
    for (size_t k = i; k < j; ++k) {
      if (all[k].second == 0) rankSumA += rank;
    }
    const double t = static_cast<double>(j - i);
    ties += t * t * t - t;
    i = j;
  }
  const double u = rankSumA - static_cast<double>(n1) * (static_cast<double>(n1) + 1.0) / 2.0;
  const double mean = static_cast<double>(n1) * static_cast<double>(n2) / 2.0;
  const double variance =
      static_cast<double>(n1) * static_cast<double>(n2) / 12.0 * ((n + 1.0) - ties / (n * (n - 1.0)));
  if (!(variance > 0.0)) return 1.0;
  const double z = std::max(0.0, std::fabs(u - mean) - 0.5) / std::sqrt(variance);
  return std::erfc(z / std::sqrt(2.0));
}

StageComparison CompareStage(const json& a, const json& b, const char* stage) {
  StageComparison c;
  if (a[stage]["score"].is_number()) c.scoreA = a[stage]["score"].get<double>();
  if (b[stage]["score"].is_number()) c.scoreB = b[stage]["score"].get<double>();
  c.textA = ScoreText(a, c.scoreA);
  c.textB = ScoreText(b, c.scoreB);
  const std::vector<double> sa = KeptSlices(a, stage);
  const std::vector<double> sb = KeptSlices(b, stage);
  c.samplesA = sa.size();
  c.samplesB = sb.size();
  if (c.scoreA && c.scoreB && *c.scoreA > 0) {
    c.change = (*c.scoreB - *c.scoreA) / *c.scoreA * 100.0;
    c.p = MannWhitneyP(sa, sb);
    c.real = c.p < kSignificance;
  }
  return c;
}

std::string ComparisonLine(const char* label, const StageComparison& c) {
  std::string line = std::string(label) + ": " + c.textA + " vs " + c.textB;
  if (!c.change) return line + ", no comparison (a run has no score)";
  char text[96];
  std::snprintf(text, sizeof text, ", %+.1f%% (%s, p %s %.3f)", *c.change, c.real ? "real difference" : "within noise",
                c.p < 0.001 ? "<" : "=", c.p < 0.001 ? 0.001 : c.p);
  return line + text;
}
