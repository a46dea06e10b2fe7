#include "record/derived_figures.h"

#include <cmath>
#include <optional>
#include <vector>

#include "measure/conditions.h"
#include "measure/score_interval.h"
#include "measure/timing_series.h"

using json = nlohmann::ordered_json;

namespace {

TimingSeries SeriesOf(const json& s) {
  TimingSeries t{};
  const json& ms = s.at("slicesMs");
  for (size_t i = 0; i < t.size() && i < ms.size(); ++i) t[i] = ms[i].get<uint32_t>();
  return t;
}

// The program's own formulas, within the rounding of a written number.
bool Same(double shown, double computed) {
  return std::fabs(shown - computed) <= 1e-9 * std::max(std::fabs(computed), 1.0);
}

std::string Shown(double value) { return std::isfinite(value) ? json(value).dump() : "null"; }

// A number that rests on no sample is null; any other is the one computed.
std::string NumberFault(const json& shown, double computed, const std::string& where, const char* what) {
  if (shown.is_null() == !std::isfinite(computed) && (shown.is_null() || Same(shown.get<double>(), computed))) {
    return {};
  }
  return where + ": is not the " + what + " its slices give (" + Shown(computed) + ")";
}

std::string SeriesFault(const json& s, const ScoreBasis& basis, size_t i, const std::string& where) {
  const json& kept = s.at("kept");
  for (size_t k = 0; k < kSlicesPerSeries; ++k) {
    if (kept.at(k).get<bool>() != basis.kept[i][k]) {
      return where + "/kept/" + std::to_string(k) + ": the 3σ rule " + (basis.kept[i][k] ? "keeps" : "rejects") +
             " this slice";
    }
  }
  return NumberFault(s.at("robustMeanMs"), basis.robustMeans[i], where + "/robustMeanMs", "robust mean");
}

// The interval is worked out (10,000 resamples) only for a document that
// states one.
using IntervalOf = std::optional<ScoreInterval> (*)(const ScoreBasis&);

std::string IntervalFault(const json& stage, IntervalOf intervalOf, const ScoreBasis& basis, const std::string& where,
                          bool hasScore, bool blocks) {
  const auto it = stage.find("interval95");
  if (it == stage.end()) return {};  // written before intervals were
  // No score, no interval, whatever the slices hold.
  std::optional<ScoreInterval> computed;
  if (hasScore) computed = intervalOf(basis);
  bool same = it->is_null() && !computed;
  std::string given = "null";
  if (computed) {
    const ScoreInterval& c = *computed;
    same = !it->is_null() && Same((*it)[0].get<double>(), c.low) && Same((*it)[1].get<double>(), c.high);
    given = "[" + Shown(c.low) + ", " + Shown(c.high) + "]";
  }
  if (!same) return where + "/interval95: is not the interval its slices give (" + given + ")";
  const auto method = stage.find("intervalMethod");
  if (method == stage.end()) return {};  // written before intervals said how
  // Version 4 said how first, when the blocks came.
  if (!blocks) return where + "/intervalMethod: a document of a version before 4 does not say how it resampled";
  const json expected = IntervalMethodJson(basis, computed.has_value());
  // The same fields, in whatever order the writer put them.
  bool sameMethod = method->is_null() == expected.is_null() &&
                    (expected.is_null() || (method->is_object() && method->size() == expected.size()));
  for (auto f = expected.begin(); sameMethod && !expected.is_null() && f != expected.end(); ++f) {
    const auto shown = method->find(f.key());
    sameMethod = shown != method->end() && *shown == f.value();
  }
  if (sameMethod) return {};
  return where + "/intervalMethod: is not how its slices are resampled (" + expected.dump() + ")";
}

std::string ConditionsFault(const json& doc, const char* stage, const ScoreBasis& basis) {
  const auto conditions = doc.find("conditions");
  if (conditions == doc.end()) return {};  // written before conditions were
  StageConditions c;
  TakeSlices(basis, &c);
  const std::string where = std::string("conditions/") + stage;
  const json& shown = conditions->at(stage);
  if (shown.at("rejected").get<int64_t>() != c.rejected) {
    return where + "/rejected: the slices give " + std::to_string(c.rejected) + " rejected";
  }
  return NumberFault(shown.at("slicesCv"), c.slicesCv.value_or(std::nan("")), where + "/slicesCv", "spread");
}

// What a stage's score rests on: the slices when it was made; a failed
// stage, or one stopped before its first slice, made none.
// A failed stage may have no score; every other figure it states is still
// checked: no interval without a score, and conditions that are its slices'.
std::string StageFault(const json& doc, const json& stage, const char* name, const ScoreBasis& basis, double score,
                       IntervalOf intervalOf, bool failed, bool blocks) {
  const std::string where = name;
  const json& shown = stage.at("score");
  const bool scoreless = shown.is_null() && failed;
  if (!scoreless) {
    if (std::string why = NumberFault(shown, score, where + "/score", "score"); !why.empty()) return why;
  }
  const bool hasScore = !scoreless && std::isfinite(score);
  if (std::string why = IntervalFault(stage, intervalOf, basis, where, hasScore, blocks); !why.empty()) return why;
  return ConditionsFault(doc, name, basis);
}

}  // namespace

json IntervalMethodJson(const ScoreBasis& basis, bool hasInterval) {
  if (!hasInterval) return nullptr;
  const BlockPlan plan = PlanOf(basis);
  return {{"name", "circular block bootstrap"},
          {"blockSlices", plan.blockSlices},
          {"degreesOfFreedom", plan.degreesOfFreedom},
          {"resamples", kBootstrapResamples}};
}

std::string DerivedFigureFault(const json& doc) {
  // Version 4 resamples slices in blocks; before, each alone.
  const bool blocks = doc.at("schemaVersion").get<int>() >= 4;
  const json& settings = doc.at("settings");
  const int workers = settings.at("workers").get<int>();
  if (settings.at("singleThreaded").get<bool>() != (workers == 1)) {
    return "settings/workers: " + std::to_string(workers) + " workers for a " +
           (settings.at("singleThreaded").get<bool>() ? "single-threaded" : "multi-threaded") + " run";
  }

  const json& gpu = doc.at("gpu");
  const std::vector<TimingSeries> gpuSeries{SeriesOf(gpu)};
  const ScoreBasis gpuBasis = BasisOf(gpuSeries);
  if (std::string why = SeriesFault(gpu, gpuBasis, 0, "gpu"); !why.empty()) return why;
  if (std::string why = StageFault(doc, gpu, "gpu", gpuBasis, GpuScore(gpuSeries[0]),
                                   blocks ? GpuScoreInterval : IndependentGpuScoreInterval,
                                   !gpu.at("failure").is_null(), blocks);
      !why.empty()) {
    return why;
  }

  const json& cpu = doc.at("cpu");
  const json& series = cpu.at("workers");
  if (series.size() != static_cast<size_t>(workers)) {
    return "cpu/workers: holds " + std::to_string(series.size()) + " series for " + std::to_string(workers) +
           " workers";
  }
  std::vector<TimingSeries> cpuSeries;
  for (const json& s : series) cpuSeries.push_back(SeriesOf(s));
  const ScoreBasis cpuBasis = BasisOf(cpuSeries);
  for (size_t i = 0; i < cpuSeries.size(); ++i) {
    if (std::string why = SeriesFault(series[i], cpuBasis, i, "cpu/workers/" + std::to_string(i)); !why.empty()) {
      return why;
    }
  }
  if (std::string why = NumberFault(cpu.at("robustMeanMs"), cpuBasis.robustMean, "cpu/robustMeanMs", "mean");
      !why.empty()) {
    return why;
  }
  return StageFault(doc, cpu, "cpu", cpuBasis, CpuScore(cpuSeries),
                    blocks ? CpuScoreInterval : IndependentCpuScoreInterval, false, blocks);
}
