// A results document as plain values: what the views draw and name of a
// run read back from a file or the history.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/score_interval.h"

struct DocumentStage {
  std::vector<std::vector<uint32_t>> slicesMs;  // by series: one for the GPU, one a worker
  std::vector<std::vector<bool>> kept;          // as the slices; empty where not written
  std::optional<double> robustMeanMs;
  std::optional<double> score;
  std::optional<ScoreInterval> interval;        // the score's 95% interval
};

// Which of a past run's stages were measured as this run's, and so are
// drawn beside them.
struct PastAlike {
  bool gpu = false;
  bool cpu = false;
};

struct RunDocument {
  std::string time;  // UTC
  std::optional<std::string> adapterName;  // none when the run had no adapter
  bool singleThreaded = false;
  int32_t workers = 0;
  bool stopped = false;
  std::vector<std::string> warnings;
  DocumentStage gpu;
  DocumentStage cpu;

  // Of a document that passed the schema check, any version.
  static RunDocument FromJson(const nlohmann::ordered_json& document);
};
