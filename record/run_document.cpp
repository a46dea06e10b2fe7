#include "record/run_document.h"

using json = nlohmann::ordered_json;

namespace {

std::optional<double> NumberOf(const json& stage, const char* key) {
  const auto it = stage.find(key);
  if (it == stage.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void ReadSeries(const json& series, DocumentStage* stage) {
  stage->slicesMs.push_back(series.at("slicesMs").get<std::vector<uint32_t>>());
  const auto kept = series.find("kept");
  stage->kept.push_back(kept != series.end() ? kept->get<std::vector<bool>>() : std::vector<bool>{});
}

void ReadScore(const json& stage, DocumentStage* out) {
  out->robustMeanMs = NumberOf(stage, "robustMeanMs");
  out->score = NumberOf(stage, "score");
  const auto it = stage.find("interval95");
  if (it != stage.end() && it->is_array() && it->size() == 2) {
    out->interval = ScoreInterval{(*it)[0].get<double>(), (*it)[1].get<double>()};
  }
}

}  // namespace

RunDocument RunDocument::FromJson(const json& document) {
  RunDocument d;
  d.time = document.at("time").get<std::string>();
  const json& adapter = document.at("adapter");
  if (adapter.is_object()) d.adapterName = adapter.at("name").get<std::string>();
  d.singleThreaded = document.at("settings").at("singleThreaded").get<bool>();
  d.workers = document.at("settings").at("workers").get<int32_t>();
  d.stopped = document.at("stopped").get<bool>();
  if (const auto it = document.find("warnings"); it != document.end()) {
    d.warnings = it->get<std::vector<std::string>>();
  }
  const json& gpu = document.at("gpu");
  ReadSeries(gpu, &d.gpu);
  ReadScore(gpu, &d.gpu);
  const json& cpu = document.at("cpu");
  for (const json& worker : cpu.at("workers")) ReadSeries(worker, &d.cpu);
  ReadScore(cpu, &d.cpu);
  return d;
}
