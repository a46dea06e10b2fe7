// How far to trust a score: the conditions a stage ran in, and the plain
// sentences that warn when they were poor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/run_notes.h"
#include "measure/timing_series.h"
#include "platform/system/machine_state.h"

// Other programs' share of the processor that spoils a stage, where its
// own threads' wait was not read (and for a warning).
constexpr double kBusyShare = 0.10;
// The share of its own threads' time a stage may spend waiting for others
// before it counts as busy: quiet runs on 2 cores waited 0.8 to 4.3% (the
// GPU stage's threads waking together), CPU stages slowed 3 to 9% by one
// busy program 8.7%, stages slowed by two 16 to 41%.
constexpr double kBusyWait = 0.05;

struct StageConditions {
  std::optional<double> otherCpuShare;  // 0 to 1 of the processors it could use; none: not read
  std::optional<double> slicesCv;       // of the kept slices; none without two of them
  int32_t rejected = 0;                 // slices timed and not kept
  int32_t timed = 0;                    // slices timed
  std::optional<double> ownWaitShare;   // 0 to 1 of its threads' time, waiting for a processor; none: not read
};

struct RunConditions {
  StageConditions gpu;
  StageConditions cpu;
  std::string governor;  // empty: not said
  uint32_t minMHz = 0;
  uint32_t maxMHz = 0;
  bool onBattery = false;
  std::optional<uint64_t> throttleEvents;  // the rise during the run; none where not counted
};

// The spread and the rejects of what a score rests on.
void TakeSlices(const ScoreBasis& basis, StageConditions* stage);

// One sentence for each condition that makes a score doubtful, naming the
// stage and the likely effect; none when all is well.
std::vector<std::string> Warnings(const RunConditions& conditions);
// Those about `stages`, and the run's when there is any.
std::vector<std::string> Warnings(const RunConditions& conditions, const std::vector<Stage>& stages);
// Those of `Warnings` that concern `stage` (its own and the run's).
std::vector<std::string> WarningsFor(const RunConditions& conditions, Stage stage);

// Reads the machine for a run's conditions: processor times as a stage
// starts and as its score is made, the power state as the run begins and
// ends. A front end owns one and hands each reading on with its note, so a
// run's record reads nothing itself.
class ConditionsProbe {
 public:
  explicit ConditionsProbe(const platform::SystemFiles& files = platform::MachineFiles()) : files_(&files) {}
  // The processor times `note` wants read as it arrives; none for the
  // notes that want none, so that slices are taken without reading.
  std::optional<platform::ProcessorTimes> TimesFor(const RunNote& note) const;
  platform::PowerState Power() const { return platform::ReadPowerState(*files_); }

 private:
  const platform::SystemFiles* files_;
};
