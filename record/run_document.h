// A results document as plain values: what the views, comparisons and the
// trend use of a run read back from a file or the history. The kept flags
// and robust means follow from the slices (a document's own were checked
// against them when it was read in), so they are made again, not carried.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/run_notes.h"
#include "measure/score_interval.h"
#include "record/repetition.h"

struct DocumentStage {
  std::vector<std::vector<uint32_t>> slicesMs;  // by series: one for the GPU, one a worker
  std::optional<double> score;
  std::optional<ScoreInterval> interval;        // the score's 95% interval
  std::optional<double> otherCpuShare;          // of the processor, by other programs; none unread or unwritten
  std::optional<double> ownWaitShare;           // of its threads' time, waiting for a processor; none unread
  bool stopped = false;                         // the run's stop came during this stage: its score rests on fewer slices

  // The slices as timed, with what the 3σ rule keeps of them.
  ScoreBasis Basis() const;
};

// Which of a past run's stages were measured as this run's, and so are
// drawn beside them.
struct PastAlike {
  bool gpu = false;
  bool cpu = false;
};

struct RunDocument {
  int schemaVersion = 0;
  std::string time;  // UTC
  std::string cpuModel;
  int64_t logicalCores = 0;
  std::optional<std::string> adapterName;  // none when the run had no adapter
  std::optional<std::string> driver;       // its name and version
  bool singleThreaded = false;
  int32_t workers = 0;
  bool stopped = false;
  std::vector<std::string> warnings;
  // Written from version 2 on; the throttle events none when unread.
  bool hasConditions = false;
  std::optional<int64_t> throttleEvents;
  DocumentStage gpu;
  DocumentStage cpu;
  std::optional<Repetition> repetition;  // none for a run made alone

  // The "gpu" or "cpu" stage.
  const DocumentStage& Of(::Stage stage) const;

  // Of a document that passed the schema check, any version.
  static RunDocument FromJson(const nlohmann::ordered_json& document);
  // Of a kept document's text; none when it is not one (the history checked
  // it when it was kept).
  static std::optional<RunDocument> FromText(const std::string& text);
};
