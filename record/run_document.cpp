/*
 * Reads a results document into plain values, from parsed JSON or from text. Required fields are
 * taken with at(), which throws when one is absent; fields that an older document may lack are
 * looked up with find() and stay at their defaults there. FromText turns a JSON exception into no
 * document, while FromJson lets it through to its caller.
 */
#include "record/run_document.h"

#include "platform/system/time_text.h"

using json = nlohmann::ordered_json;

namespace {

// An absent key and a null one give the same answer, so a caller need not know which version wrote
// the stage.
std::optional<double> NumberOf(const json& stage, const char* key) {
  const auto it = stage.find(key);
  if (it == stage.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void ReadSeries(const json& series, DocumentStage* stage) {
  stage->slicesMs.push_back(series.at("slicesMs").get<std::vector<uint32_t>>());
}

void ReadScore(const json& stage, DocumentStage* out) {
  out->score = NumberOf(stage, "score");
  const auto it = stage.find("interval95");
  // Anything but a pair, null included, leaves the stage without an interval.
  if (it != stage.end() && it->is_array() && it->size() == 2) {
    out->interval = ScoreInterval{(*it)[0].get<double>(), (*it)[1].get<double>()};
  }
}

}  // namespace

ScoreBasis DocumentStage::Basis() const {
  std::vector<TimingSeries> series;
  for (const std::vector<uint32_t>& ms : slicesMs) {
    TimingSeries t{};
    // A series has a fixed length: missing slices stay 0 and any beyond the end are dropped.
    for (size_t i = 0; i < t.size() && i < ms.size(); ++i) t[i] = ms[i];
    series.push_back(t);
  }
  return BasisOf(series);
}

const DocumentStage& RunDocument::Of(::Stage stage) const { return stage == ::Stage::kGpu ? gpu : cpu; }

RunDocument RunDocument::FromJson(const json& document) {
  RunDocument d;
  d.schemaVersion = document.at("schemaVersion").get<int>();
  // As UTC, however the document wrote it.
  d.time = document.at("time").get<std::string>();
  // Text that is no instant is kept as it was written.
  if (const auto instant = platform::InstantOf(d.time)) d.time = platform::UtcText(*instant);
  const json& machine = document.at("machine");
  d.cpuModel = machine.at("cpuModel").get<std::string>();
  d.logicalCores = machine.at("logicalCores").get<int64_t>();
  const json& adapter = document.at("adapter");
  if (adapter.is_object()) {
    d.adapterName = adapter.at("name").get<std::string>();
    const json& driver = adapter.at("driver");
    d.driver = driver.at("name").get<std::string>() + " " + driver.at("version").get<std::string>();
  }
  d.singleThreaded = document.at("settings").at("singleThreaded").get<bool>();
  d.workers = document.at("settings").at("workers").get<int32_t>();
  d.stopped = document.at("stopped").get<bool>();
  if (const auto it = document.find("warnings"); it != document.end()) {
    d.warnings = it->get<std::vector<std::string>>();
  }
  const json& gpu = document.at("gpu");
  ReadSeries(gpu, &d.gpu);
  ReadScore(gpu, &d.gpu);
  // The stop came during the GPU stage when it says after which slice,
  // else during the CPU stage.
  const auto after = gpu.find("stoppedAfterSlice");
  // With stopped true, a stoppedAfterSlice of 7 marks the GPU stage and a null marks the CPU
  // stage; with stopped false neither is marked, whatever the key holds.
  d.gpu.stopped = d.stopped && after != gpu.end() && after->is_number();
  d.cpu.stopped = d.stopped && !d.gpu.stopped;
  const json& cpu = document.at("cpu");
  // Workers are appended in document order, so a worker's index here is its place there.
  for (const json& worker : cpu.at("workers")) ReadSeries(worker, &d.cpu);
  ReadScore(cpu, &d.cpu);
  if (const auto it = document.find("conditions"); it != document.end() && it->is_object()) {
    d.hasConditions = true;
    // Once a document has conditions the key must be there, but it may be null where the count was
    // not read.
    const json& throttled = it->at("throttleEvents");
    if (throttled.is_number_integer()) d.throttleEvents = throttled.get<int64_t>();
    d.gpu.otherCpuShare = NumberOf(it->at("gpu"), "otherCpuShare");
    d.cpu.otherCpuShare = NumberOf(it->at("cpu"), "otherCpuShare");
    d.gpu.ownWaitShare = NumberOf(it->at("gpu"), "ownWaitShare");
    d.cpu.ownWaitShare = NumberOf(it->at("cpu"), "ownWaitShare");
  }
  if (const auto it = document.find("repetition"); it != document.end() && it->is_object()) {
    d.repetition = Repetition{it->at("set").get<std::string>(), it->at("index").get<int>(), it->at("of").get<int>()};
  }
  return d;
}

std::optional<RunDocument> RunDocument::FromText(const std::string& text) {
  try {
    return FromJson(json::parse(text));
  } catch (const json::exception&) {
    return std::nullopt;
  }
}
