// Typed notes a running stage sends beside its text calls. Whoever keeps a
// record of a run builds it from these, never from what a control shows.
#pragma once

#include <cstdint>
#include <variant>

#include "measure/timing_series.h"
#include "platform/system/text.h"

enum class Stage : uint8_t { kGpu, kCpu };
// Every stage, in the order a run makes them.
inline constexpr Stage kStages[] = {Stage::kGpu, Stage::kCpu};
// The stage's key in a results document: "gpu", "cpu".
constexpr const char* StageKey(Stage stage) { return stage == Stage::kGpu ? "gpu" : "cpu"; }
// Its name in text: "GPU", "CPU".
constexpr const char* StageLabel(Stage stage) { return stage == Stage::kGpu ? "GPU" : "CPU"; }

// A stage has begun: the GPU stage on an adapter slot, the CPU stage with
// its workers.
struct StageStarted {
  Stage stage;
  int32_t adapterSlot = -1;
  int32_t workers = 0;
  int32_t slices = kSlicesPerSeries;  // each worker's, as the stage will time them
};

// One slice was timed. The GPU stage has one worker, 0.
struct SliceTimed {
  Stage stage;
  int32_t worker;
  int32_t slice;
  uint32_t ms;
};

// A score box was written: the number, its text and what it rests on.
// A NaN score with an empty basis means the samples were discarded.
struct ScoreMade {
  Stage stage;
  double score;
  WString text;
  ScoreBasis basis;
  bool singleThreaded = false;  // the letter the text carries: S, else M
};

// A message box that ends or spoils a stage.
struct StageFailed {
  Stage stage;
  WString message;
  WString caption;
};

// The stage saw the stop flag. `afterSlice`: the GPU slice it stopped
// after, -1 where each worker ends its own slice.
struct StopSeen {
  Stage stage;
  int32_t afterSlice = -1;
};

// Something the stage could not set up as asked, which the score should
// carry as a warning.
struct StageWarning {
  Stage stage;
  WString text;
};

using RunNote = std::variant<StageStarted, SliceTimed, ScoreMade, StageFailed, StopSeen, StageWarning>;
