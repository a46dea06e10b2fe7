// Whether one side's score differs from another's by more than repeating
// the runs would: the run, not the slice, is what is repeated, so a verdict
// needs runs repeated on at least one side (a set, made by --repeat), and is
// given only where both sides measured the same thing on a quiet machine.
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

// Why a comparison of one run against one run gives no verdict.
inline constexpr const char* kOneRunEach =
    "one run each, so how much runs differ here is unknown; `--repeat 3` gives a verdict";

enum class Verdict { kNone, kWithinNoise, kSlower, kFaster };

// One side of a comparison: one run, or the runs of one set.
struct ComparedSide {
  std::string name;                   // "run 4", "this run", "run 4's set of 3"
  std::vector<RunDocument> runs;      // at least one
  std::vector<std::string> runNames;  // each run's, for what spoiled it
  std::vector<int64_t> ids;           // each run's id in the history, where kept

  // A side of one run.
  static ComparedSide One(RunDocument run, std::string name, std::optional<int64_t> id = std::nullopt);
  const RunDocument& First() const { return runs.front(); }
};

struct StageComparison {
  // Each side's score: the geometric mean of its runs' scores.
  std::optional<double> scoreA, scoreB;
  int runsA = 0, runsB = 0;               // runs each side holds
  bool singleA = false, singleB = false;  // the runs' settings, for the score texts
  bool stoppedA = false, stoppedB = false;  // a run of the side was stopped in this stage
  // What the two sides measured differently in this stage ("12 workers
  // against 1"); empty when they measured the same, and only then are they
  // compared.
  std::string differs;
  std::string differsA, differsB;  // each side's part of it: "12 workers", "1 worker"
  std::optional<double> change;  // of B against A, in percent
  std::optional<ChangeInterval> interval;
  // Why a compared change is not judged: one run each, a busy or throttled
  // run, a run that kept too few slices; empty when it is judged.
  std::string notJudged;
  bool oneRunEach = false;
  std::optional<double> spreadA, spreadB;  // run to run, of the logarithm, on a side of two or more runs
  Verdict verdict = Verdict::kNone;

  bool Compared() const { return differs.empty() && change.has_value(); }
  bool Judged() const { return verdict != Verdict::kNone; }
};

// The machine, adapter, driver and settings of a results document: runs
// alike in these are repetitions of one another.
std::string ConfigurationOf(const RunDocument& doc);

// What two results documents measured differently in the "gpu" or "cpu"
// stage ("12 workers against 1 worker", `a`'s first); empty when they
// measured the same.
std::string StageDiffers(const RunDocument& a, const RunDocument& b, Stage stage);

// The "gpu" or "cpu" stage of two sides: the CPU stage only with the same
// workers and threading, the GPU stage only on the same adapter and driver
// with the same threading.
StageComparison CompareStage(const ComparedSide& a, const ComparedSide& b, Stage stage);

// One stage, side B (the one judged) first, as the change's sign is B's
// against A: "GPU: runs 4–6 M597 vs runs 1–3 M746 (3 runs vs 3), −20.0%
// (−23.1% to −16.8%), slower; run-to-run spread 0.9% in runs 4–6, 1.2% in
// runs 1–3", or what kept it from being compared or judged; and which side
// carries warnings.
std::string ComparisonLine(const char* label, const StageComparison& c, const std::string& nameA, bool warningsA,
                           const std::string& nameB, bool warningsB);

// The GPU and CPU lines of two sides.
std::vector<std::string> ComparisonLines(const ComparedSide& a, const ComparedSide& b);

// Two sides compared, as data and as a verdict on B: with `failIfSlower`,
// kSlower when a judged stage of B is slower than A's by more than that
// many percent, else kNotCompared when a stage could not be compared or
// judged (one run each among them; the message says why), else done.
struct Comparison {
  std::vector<std::string> lines;  // "Run 1 (…) against run 2 (…):" and a line a stage
  StageComparison stages[2];       // the GPU stage, then the CPU stage
  nlohmann::ordered_json document; // docs/comparison.schema.json
  Said gate;
};
Comparison CompareSides(const ComparedSide& a, const ComparedSide& b, std::optional<double> failIfSlower);
