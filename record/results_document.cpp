/*
 * Turns a run record into the JSON document that is saved, kept and compared, and reads the
 * history's columns back out of such a document. ResultsDocument takes each stage's basis and
 * writes its slices, score and interval through the small helpers, which put null where a figure
 * is missing, so a reader finds the key and tests its value. DocumentOf passes a record through
 * that same JSON, so a live run and a kept one are read by one path. ListedColumnsOf throws a JSON
 * exception when a field it needs is absent, so its callers have to catch it.
 */
#include "record/results_document.h"

#include <cmath>

#include "platform/system/time_text.h"
#include "record/derived_figures.h"
#include "res/version.h"

using json = nlohmann::ordered_json;

namespace {

// A number, or null where it rests on no sample.
json Number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// Index i must lie within the basis: its series, kept flags and robust means run in parallel, one
// entry a series.
json SeriesJson(const ScoreBasis& basis, size_t i) {
  return {{"slicesMs", basis.series[i]}, {"kept", basis.kept[i]}, {"robustMeanMs", Number(basis.robustMeans[i])}};
}

// Covers both ways a figure can be missing: not read at all, and read but not finite.
json Optional(const std::optional<double>& value) { return value ? Number(*value) : json(nullptr); }

json IntervalJson(const std::optional<ScoreInterval>& i) {
  return i ? json::array({i->low, i->high}) : json(nullptr);
}

json StageJson(const StageConditions& c) {
  return {{"otherCpuShare", Optional(c.otherCpuShare)},
          {"ownWaitShare", Optional(c.ownWaitShare)},
          {"slicesCv", Optional(c.slicesCv)},
          {"rejected", c.rejected}};
}

// An empty governor and a top frequency of 0 mean that none was read, so both are written as null
// rather than as values.
json ConditionsJson(const RunConditions& c) {
  return {
      {"gpu", StageJson(c.gpu)},
      {"cpu", StageJson(c.cpu)},
      {"governor", c.governor.empty() ? json(nullptr) : json(c.governor)},
      {"frequencyMHz", c.maxMHz == 0 ? json(nullptr) : json({{"min", c.minMHz}, {"max", c.maxMHz}})},
      {"onBattery", c.onBattery},
      {"throttleEvents", c.throttleEvents ? json(*c.throttleEvents) : json(nullptr)},
  };
}

}  // namespace

json ResultsDocument(const RunRecord& r) {
  ScoreBasis gpuBasis = r.gpu.Basis();
  // A GPU stage that timed nothing has no series, yet SeriesJson reads entry 0, so it is given one
  // zeroed series.
  if (gpuBasis.series.empty()) gpuBasis = BasisOf(std::vector<TimingSeries>(1));
  json gpu = SeriesJson(gpuBasis, 0);
  gpu["score"] = Number(r.gpu.ScoreValue());
  gpu["stoppedAfterSlice"] = r.gpu.stoppedAfterSlice >= 0 ? json(r.gpu.stoppedAfterSlice) : json(nullptr);
  gpu["failure"] = r.gpu.failures.empty() ? json(nullptr) : json(r.gpu.failures.front());
  gpu["interval95"] = IntervalJson(r.gpu.interval);
  gpu["intervalMethod"] = IntervalMethodJson(gpuBasis, r.gpu.interval.has_value());

  const ScoreBasis cpuBasis = r.cpu.Basis();
  json workers = json::array();
  for (size_t i = 0; i < cpuBasis.series.size(); ++i) workers.push_back(SeriesJson(cpuBasis, i));
  json cpu = {{"workers", workers},
              {"robustMeanMs", Number(cpuBasis.robustMean)},
              {"score", Number(r.cpu.ScoreValue())},
              {"interval95", IntervalJson(r.cpu.interval)},
              {"intervalMethod", IntervalMethodJson(cpuBasis, r.cpu.interval.has_value())}};

  json doc = {
      {"schemaVersion", kResultsSchemaVersion},
      {"program", {{"name", "Tarnwell"}, {"version", kProgramVersion}}},
      {"time", r.time},
      {"machine",
       {{"cpuModel", r.machine.cpuModel},
        {"logicalCores", r.machine.logicalCores},
        {"kernel", r.machine.kernel},
        {"os", r.machine.os}}},
      {"adapter", r.adapter},
      {"settings", {{"singleThreaded", r.singleThreaded}, {"workers", r.workers}}},
      {"stopped", r.stopped},
      {"gpu", gpu},
      {"cpu", cpu},
      {"conditions", ConditionsJson(r.conditions)},
      {"warnings", r.Warnings()},
  };
  // A run made alone has no such key at all, not a null one.
  if (r.repetition) {
    doc["repetition"] = {{"set", r.repetition->set}, {"index", r.repetition->index}, {"of", r.repetition->of}};
  }
  return doc;
}

RunDocument DocumentOf(const RunRecord& record) { return RunDocument::FromJson(ResultsDocument(record)); }

HistoryEntry ListedColumnsOf(const nlohmann::ordered_json& document) {
  HistoryEntry e;
  // Listed and ordered as UTC instants, however the document wrote its time.
  e.time = document.at("time").get<std::string>();
  if (const auto instant = platform::InstantOf(e.time)) e.time = platform::UtcText(*instant);
  const auto& adapter = document.at("adapter");
  if (adapter.is_object()) {
    e.adapter = adapter.at("name").get<std::string>();
    e.driver = adapter.at("driver").at("name").get<std::string>() + " " +
               adapter.at("driver").at("version").get<std::string>();
  }
  e.singleThreaded = document.at("settings").at("singleThreaded").get<bool>();
  e.workers = document.at("settings").at("workers").get<int32_t>();
  for (const auto& [stage, score] : {std::pair{"gpu", &e.gpuScore}, std::pair{"cpu", &e.cpuScore}}) {
    // A null score is skipped, so the column keeps its initial value.
    const auto& value = document.at(stage).at("score");
    if (value.is_number()) *score = value.get<double>();
  }
  e.stopped = document.at("stopped").get<bool>();
  if (const auto it = document.find("repetition"); it != document.end() && it->is_object()) {
    e.setId = it->at("set").get<std::string>();
  }
  // The plain json type sorts object keys, so two documents that differ only in key order give the
  // same content key.
  e.contentKey = ContentKeyOf(nlohmann::json(document));
  return e;
}
