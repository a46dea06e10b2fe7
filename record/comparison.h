// Whether a run's score differs from another's by more than a second run
// would: the change of the scores with its 95% interval, judged only where
// both runs measured the same thing on a quiet machine.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/score_interval.h"
#include "record/outcome.h"
#include "record/run_document.h"

// A change smaller than this, in percent, is never called a difference:
// repeated runs on one machine move about this much.
constexpr double kNoiseFloorPercent = 2.0;

enum class Verdict { kNone, kWithinNoise, kSlower, kFaster };

struct StageComparison {
  std::optional<double> scoreA, scoreB;
  bool singleA = false, singleB = false;  // the runs' settings, for the score texts
  // What the two runs measured differently in this stage ("12 workers
  // against 1"); empty when they measured the same, and only then are they
  // compared.
  std::string differs;
  std::optional<double> change;  // of B against A, in percent
  std::optional<ChangeInterval> interval;
  // Why a compared change is not judged: a busy or throttled run, too few
  // slices for an interval; empty when it is judged.
  std::string notJudged;
  std::optional<RunSpread> spread;  // of the kept runs like A, when it widened the interval
  Verdict verdict = Verdict::kNone;

  bool Compared() const { return differs.empty() && change.has_value(); }
  bool Judged() const { return verdict != Verdict::kNone; }
};

// How much each stage's score moves between kept runs of one configuration
// (index 0 the GPU stage, 1 the CPU stage).
struct RunToRun {
  std::optional<RunSpread> stage[2];
};

// The machine, adapter, driver and settings of a results document: runs
// alike in these are repetitions of one another.
std::string ConfigurationOf(const RunDocument& doc);

// What two results documents measured differently in the "gpu" or "cpu"
// stage ("12 workers against 1"); empty when they measured the same.
std::string StageDiffers(const RunDocument& a, const RunDocument& b, const char* stage);

// The "gpu" or "cpu" stage of two results documents, named `nameA` and
// `nameB`: the CPU stage only with the same workers and threading, the GPU
// stage only on the same adapter and driver with the same threading.
StageComparison CompareStage(const RunDocument& a, const std::string& nameA, const RunDocument& b,
                             const std::string& nameB, const char* stage,
                             const std::optional<RunSpread>& spread = std::nullopt);

// One stage: "GPU: M746 vs M597, −20.0% (−23.1% to −16.8%), slower; judged
// from these two runs alone", or what kept it from being compared or
// judged; and which runs carry warnings.
std::string ComparisonLine(const char* label, const StageComparison& c, const std::string& nameA, bool warningsA,
                           const std::string& nameB, bool warningsB);

// The GPU and CPU lines of two results documents.
std::vector<std::string> ComparisonLines(const RunDocument& a, const std::string& nameA, const RunDocument& b,
                                         const std::string& nameB, const RunToRun& spreads = {});

// Two runs compared, as data and as a verdict on B: with `failIfSlower`,
// kSlower when a judged stage of B is slower than A's and the whole
// interval of the change lies beyond that many percent, else kNotCompared
// when a stage could not be compared or judged (the message says why),
// else done.
struct Comparison {
  std::vector<std::string> lines;  // "Run 1 (…) against run 2 (…):" and a line a stage
  StageComparison stages[2];       // the GPU stage, then the CPU stage
  nlohmann::ordered_json document; // docs/comparison.schema.json
  Said gate;
};
// `idA`/`idB`: the runs' ids in the history; null for a run not kept.
Comparison CompareDocuments(const RunDocument& a, std::optional<int64_t> idA, const std::string& nameA,
                            const RunDocument& b, std::optional<int64_t> idB, const std::string& nameB,
                            std::optional<double> failIfSlower, const RunToRun& spreads = {});
