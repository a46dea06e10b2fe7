/*
 * Decides whether two results documents differ in a stage by more than chance. The kept slice
 * times of each run are pooled and ranked against each other, but only when both runs used a
 * comparable setup; otherwise the reason is given as text. The documents must already have the
 * expected shape, since members are read without checking that they exist.
 */
#include "history/compare.h"

#include <algorithm>
#include <cmath>

namespace {

using json = nlohmann::ordered_json;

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
    // All workers' slices go into one sample, so which worker timed a slice is lost.
    for (const json& w : s["workers"]) take(w);
  }
  return out;
}

std::string AdapterName(const json& doc) {
  const json& a = doc["adapter"];
  // Two runs without an adapter get the same text and so count as the same adapter.
  return a.is_object() ? a["name"].get<std::string>() : std::string("no adapter");
}

std::string DriverText(const json& doc) {
  const json& a = doc["adapter"];
  if (!a.is_object()) return {};
  return a["driver"]["name"].get<std::string>() + " " + a["driver"]["version"].get<std::string>();
}

// What the runs measured differently in `stage`; empty when nothing.
std::string Differs(const json& a, const json& b, const char* stage) {
  const bool singleA = a["settings"]["singleThreaded"].get<bool>();
  const bool singleB = b["settings"]["singleThreaded"].get<bool>();
  if (std::string(stage) == "cpu") {
    const int workersA = a["settings"]["workers"].get<int>();
    const int workersB = b["settings"]["workers"].get<int>();
    // The worker count is checked first, so when threading differs too, only the workers are
    // named.
    if (workersA != workersB) {
      return std::to_string(workersA) + (workersA == 1 ? " worker" : " workers") + " against " +
             std::to_string(workersB);
    }
    if (singleA != singleB) {
      return std::string(singleA ? "single-threaded" : "multi-threaded") + " against " +
             (singleB ? "single-threaded" : "multi-threaded");
    }
    return {};
  }
  if (AdapterName(a) != AdapterName(b)) return AdapterName(a) + " against " + AdapterName(b);
  if (DriverText(a) != DriverText(b)) return "driver " + DriverText(a) + " against " + DriverText(b);
  return {};
}

}  // namespace

// Ranks both samples together. For {1, 2} and {2, 3} the ranks are 1, 2.5, 2.5 and 4, so
// `rankSumA` is 3.5, `u` 0.5, `mean` 2 and `variance` 1.5, giving a p of about 0.41.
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
    // Equal values share the average of their 1-based ranks: positions 1 and 2 from zero both get
    // 2.5.
    const double rank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2.0;
    for (size_t k = i; k < j; ++k) {
      if (all[k].second == 0) rankSumA += rank;
    }
    const double t = static_cast<double>(j - i);
    ties += t * t * t - t;
    i = j;
  }
  // Subtracting the smallest possible rank sum makes `u` run from 0 to n1 * n2.
  const double u = rankSumA - static_cast<double>(n1) * (static_cast<double>(n1) + 1.0) / 2.0;
  const double mean = static_cast<double>(n1) * static_cast<double>(n2) / 2.0;
  const double variance =
      static_cast<double>(n1) * static_cast<double>(n2) / 12.0 * ((n + 1.0) - ties / (n * (n - 1.0)));
  // When all values are equal the tie term cancels the variance, and dividing by its root would
  // fail.
  if (!(variance > 0.0)) return 1.0;
  // The 0.5 is the continuity correction; the clamp keeps it from making `z` negative when `u` is
  // close to the mean.
  const double z = std::max(0.0, std::fabs(u - mean) - 0.5) / std::sqrt(variance);
  return std::erfc(z / std::sqrt(2.0));
}

StageComparison CompareStage(const json& a, const json& b, const char* stage) {
  StageComparison c;
  if (a[stage]["score"].is_number()) c.scoreA = a[stage]["score"].get<double>();
  if (b[stage]["score"].is_number()) c.scoreB = b[stage]["score"].get<double>();
  c.singleA = a["settings"]["singleThreaded"].get<bool>();
  c.singleB = b["settings"]["singleThreaded"].get<bool>();
  c.differs = Differs(a, b, stage);
  const std::vector<double> sa = KeptSlices(a, stage);
  const std::vector<double> sb = KeptSlices(b, stage);
  c.samplesA = sa.size();
  c.samplesB = sb.size();
  // Without a comparison `change` stays empty and `p` stays 1. The check for a positive `scoreA`
  // also guards the division.
  if (c.differs.empty() && c.scoreA && c.scoreB && *c.scoreA > 0) {
    // Scores of 200 and then 210 give 5.
    c.change = (*c.scoreB - *c.scoreA) / *c.scoreA * 100.0;
    c.p = MannWhitneyP(sa, sb);
    c.real = c.p < kSignificance;
  }
  return c;
}
