/*
 * Turns the measured conditions of a run into plain warning sentences. TakeSlices fills in a
 * stage's spread and reject counts from a ScoreBasis, and the Warnings overloads and WarningsFor
 * later read them from RunConditions, so it has to run first for slice warnings to appear. The
 * warning functions share two helpers and put stage sentences before those about the whole run.
 * ConditionsProbe decides which notes call for a processor reading.
 */
#include "measure/conditions.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

constexpr double kNoisySpread = 0.10;  // kept slices' coefficient of variation
constexpr int32_t kRejectsPerFifty = 5;

std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", share * 100.0);
  return text;
}

const char* Name(Stage stage) { return StageLabel(stage); }

void StageWarnings(const StageConditions& c, Stage stage, std::vector<std::string>* out) {
  const std::string name = Name(stage);
  if (c.ownWaitShare && *c.ownWaitShare > kBusyWait) {
    // The stage's own wait decides alone once it was read: with a wait of 3% nothing is said here,
    // even if other programs used 40%.
    out->push_back("The " + name + " stage's threads waited for a processor " + Percent(*c.ownWaitShare) +
                   " of their time; the " + name + " score is likely low.");
  } else if (!c.ownWaitShare && c.otherCpuShare && *c.otherCpuShare > kBusyShare) {
    out->push_back("Other programs used " + Percent(*c.otherCpuShare) + " of the processor during the " + name +
                   " stage; the " + name + " score is likely low.");
  }
  if (c.slicesCv && *c.slicesCv > kNoisySpread) {
    out->push_back("The " + name + " stage's kept slices varied by " + Percent(*c.slicesCv) + "; the " + name +
                   " score is uncertain.");
  }
  // Multiplying across compares the shares without a division. Of 50 timed slices, 5 rejects give
  // 250 > 250 and no warning; 6 give 300 and a warning.
  if (c.timed > 0 && c.rejected * 50 > kRejectsPerFifty * c.timed) {
    out->push_back("The " + name + " stage rejected " + std::to_string(c.rejected) + " of " + std::to_string(c.timed) +
                   " slices as outliers; the " + name + " score is uncertain.");
  }
}

void RunWarnings(const RunConditions& c, std::vector<std::string>* out) {
  if (c.governor == "powersave") {
    out->push_back("The processor's frequency governor was powersave; both scores are likely low.");
  }
  if (c.onBattery) out->push_back("The machine ran on battery; both scores are likely low.");
  if (c.throttleEvents && *c.throttleEvents > 0) {
    out->push_back("The processor was throttled for heat " + std::to_string(*c.throttleEvents) +
                   (*c.throttleEvents == 1 ? " time" : " times") + " during the run; both scores are likely low.");
  }
}

}  // namespace

void TakeSlices(const ScoreBasis& basis, StageConditions* stage) {
  double sum = 0.0, squares = 0.0;
  int32_t kept = 0, timed = 0;
  for (size_t s = 0; s < basis.series.size() && s < basis.kept.size(); ++s) {
    for (size_t i = 0; i < basis.series[s].size(); ++i) {
      // A zero entry is no sample, so it counts neither as timed nor as rejected.
      if (basis.series[s][i] == 0) continue;
      ++timed;
      if (!basis.kept[s][i]) continue;
      const double ms = basis.series[s][i];
      sum += ms;
      squares += ms * ms;
      ++kept;
    }
  }
  stage->timed = timed;
  stage->rejected = timed - kept;
  // Clears a spread left from an earlier call, since fewer than two kept slices set none.
  stage->slicesCv.reset();
  if (kept >= 2 && sum > 0.0) {
    const double mean = sum / kept;
    // Population variance: kept slices of 90 and 110 ms give 10100 - 10000 = 100, so a spread of
    // 10 / 100 = 0.1. For equal slices rounding can leave a tiny negative number, whose square
    // root would be NaN, hence the floor at 0.
    const double variance = std::max(0.0, squares / kept - mean * mean);
    stage->slicesCv = std::sqrt(variance) / mean;
  }
}

std::vector<std::string> Warnings(const RunConditions& c) { return Warnings(c, {std::begin(kStages), std::end(kStages)}); }

std::vector<std::string> Warnings(const RunConditions& c, const std::vector<Stage>& stages) {
  std::vector<std::string> out;
  for (Stage stage : stages) StageWarnings(stage == Stage::kGpu ? c.gpu : c.cpu, stage, &out);
  if (!stages.empty()) RunWarnings(c, &out);
  return out;
}

// The run's sentences are added on each call, so joining the results for both stages repeats them.
std::vector<std::string> WarningsFor(const RunConditions& c, Stage stage) {
  std::vector<std::string> out;
  StageWarnings(stage == Stage::kGpu ? c.gpu : c.cpu, stage, &out);
  RunWarnings(c, &out);
  return out;
}

std::optional<platform::ProcessorTimes> ConditionsProbe::TimesFor(const RunNote& note) const {
  if (!std::holds_alternative<StageStarted>(note) && !std::holds_alternative<ScoreMade>(note)) return std::nullopt;
  // The probe does not own files_, so the SystemFiles given to it must outlive it.
  return platform::ReadProcessorTimes(*files_);
}
