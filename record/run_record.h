// A record of one benchmark run, built from the notes its stages send.
// The dialog, the console, the results document and the Results window
// read it; none of them reads a control.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "measure/conditions.h"
#include "measure/run_notes.h"
#include "measure/score_interval.h"
#include "record/repetition.h"
#include "platform/system/machine.h"
#include "platform/system/machine_state.h"

struct StageRecord {
  std::vector<TimingSeries> series;      // by worker; the slices noted so far
  int32_t slicesRun = 0;                 // GPU: slices timed
  int32_t stoppedAfterSlice = -1;        // GPU: the stop came before the last slice
  bool stopSeen = false;
  std::optional<ScoreMade> score;        // once the score box was written
  std::vector<std::string> failures;     // the stage's messages, in order
  std::vector<std::string> warnings;     // what the stage could not set up as asked
  // The score's 95% interval, once the score is made; none with too few
  // slices.
  std::optional<ScoreInterval> interval;

  // The stage has begun in this run: noted as started, or failed.
  bool Started() const { return !series.empty() || !failures.empty() || score.has_value(); }
  // The score's text as its box shows it; "N/A" until written.
  std::string ScoreText() const;
  // NaN until written, or when it rests on no sample.
  double ScoreValue() const;
  // What the score rests on; what has been noted so far until then.
  ScoreBasis Basis() const;
};

// What the front end read as a run begins. The record reads nothing from
// the machine itself, so the same start and notes give the same record.
struct RunStart {
  bool singleThreaded = false;
  platform::MachineFacts machine = {};
  platform::PowerState power = {};
  // Each adapter slot's facts, as the results document names them; the
  // GPU stage's start picks its slot's.
  std::vector<nlohmann::ordered_json> adapters = {};
  // Which run of a set this is; none for a run made alone.
  std::optional<Repetition> repetition = {};
};

struct RunRecord {
  std::string time;  // UTC, when the run started
  platform::MachineFacts machine;
  nlohmann::ordered_json adapter;  // null when the selected slot held none
  bool singleThreaded = false;
  int32_t workers = 0;  // 0 until the CPU stage starts
  bool running = false;
  bool stopped = false;
  StageRecord gpu;
  StageRecord cpu;
  // Read from the machine as the stages begin and end, never inside a
  // timed stretch.
  RunConditions conditions;
  std::optional<Repetition> repetition;

  // A new record for a run that starts now.
  static RunRecord Begin(RunStart start);
  // `times`: the processor times read as the note arrived, where it wants
  // them (a stage's start, its score); a stage read at neither has no
  // share of other programs.
  void Take(const RunNote& note, const std::optional<platform::ProcessorTimes>& times = std::nullopt);
  // `power`: read as the run ended; the throttling during the run is the
  // rise from the start's reading.
  void Finish(const std::optional<platform::PowerState>& power = std::nullopt);
  // The conditions' warnings, then the stages' own.
  std::vector<std::string> Warnings() const;
  // The warnings that bear on one stage's score.
  std::vector<std::string> WarningsOf(Stage stage) const;

  const StageRecord& Of(Stage stage) const { return stage == Stage::kGpu ? gpu : cpu; }
  // The adapter's name; none when the selected slot held none, or before
  // the GPU stage starts.
  std::optional<std::string> AdapterName() const;

 private:
  std::vector<nlohmann::ordered_json> adapters_;
  std::optional<platform::ProcessorTimes> stageStart_;
  std::optional<uint64_t> throttleStart_;
};
