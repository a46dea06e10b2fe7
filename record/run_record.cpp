/*
 * Builds the record of a run by folding in the notes its stages send. Begin fills in what was read
 * at the start, Take applies one note at a time to the GPU or CPU stage, and Finish closes the run
 * and works out the throttling. A stage's start must reach Take before its slices and score, since
 * it clears the stage and stores the processor times that the score's shares are measured from.
 * Until a score arrives, readers get the slices timed so far and a NaN score, and warnings are
 * withheld for a stage without one.
 */
#include "record/run_record.h"

#include <cmath>
#include <limits>

#include "platform/system/text.h"
#include "platform/system/time_text.h"

using json = nlohmann::ordered_json;

namespace {

// Gathers the lambdas' call operators in one type, so std::visit picks the one for the note's type
// and a type with none fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string StageRecord::ScoreText() const { return score ? platform::Narrow(score->text) : std::string("N/A"); }

double StageRecord::ScoreValue() const {
  return score ? score->score : std::numeric_limits<double>::quiet_NaN();
}

ScoreBasis StageRecord::Basis() const { return score ? score->basis : BasisOf(series); }

RunRecord RunRecord::Begin(RunStart start) {
  RunRecord r;
  r.time = platform::UtcTimestamp();
  r.machine = std::move(start.machine);
  r.singleThreaded = start.singleThreaded;
  r.repetition = std::move(start.repetition);
  r.running = true;
  // Kept whole because the slot in use is known only when the GPU stage starts.
  r.adapters_ = std::move(start.adapters);
  r.conditions.governor = start.power.governor;
  r.conditions.minMHz = start.power.minMHz;
  r.conditions.maxMHz = start.power.maxMHz;
  r.conditions.onBattery = start.power.onBattery;
  // Only the first reading; conditions.throttleEvents stays empty until Finish can subtract.
  r.throttleStart_ = start.power.throttleEvents;
  return r;
}

void RunRecord::Take(const RunNote& note, const std::optional<platform::ProcessorTimes>& times) {
  std::visit(Overloaded{
                 [this, &times](const StageStarted& n) {
                   StageRecord& s = n.stage == Stage::kGpu ? gpu : cpu;
                   // A stage started again must not carry over slices, failures or a score from
                   // before.
                   s = StageRecord{};
                   (n.stage == Stage::kGpu ? conditions.gpu : conditions.cpu) = StageConditions{};
                   // One reading serves both stages in turn: each start overwrites it, and a start
                   // without times clears it, so the score then gets no shares.
                   stageStart_ = times;
                   if (n.stage == Stage::kGpu) {
                     s.series.resize(1);
                     const bool listed = n.adapterSlot >= 0 && static_cast<size_t>(n.adapterSlot) < adapters_.size();
                     adapter = listed ? adapters_[static_cast<size_t>(n.adapterSlot)] : json(nullptr);
                   } else {
                     workers = n.workers;
                     s.series.resize(static_cast<size_t>(std::max(n.workers, 0)));
                   }
                 },
                 [this](const SliceTimed& n) {
                   StageRecord& s = n.stage == Stage::kGpu ? gpu : cpu;
                   if (n.worker < 0 || n.slice < 0 || n.slice >= kSlicesPerSeries) return;
                   // A worker beyond the count announced widens the list instead of writing past
                   // its end.
                   if (s.series.size() <= static_cast<size_t>(n.worker)) s.series.resize(static_cast<size_t>(n.worker) + 1);
                   s.series[static_cast<size_t>(n.worker)][static_cast<size_t>(n.slice)] = n.ms;
                   // Slice 0 makes this 1; taking the larger keeps a late or repeated note from
                   // lowering it.
                   if (n.stage == Stage::kGpu) s.slicesRun = std::max(s.slicesRun, n.slice + 1);
                 },
                 [this, &times](const ScoreMade& n) {
                   StageRecord& s = n.stage == Stage::kGpu ? gpu : cpu;
                   StageConditions& c = n.stage == Stage::kGpu ? conditions.gpu : conditions.cpu;
                   // A discarded series leaves the reading of a score shown before.
                   if (stageStart_ && times && !s.score) {
                     c.otherCpuShare = platform::OtherProcessorShare(*stageStart_, *times);
                     c.ownWaitShare = platform::OwnWaitShare(*stageStart_, *times);
                   }
                   TakeSlices(n.basis, &c);
                   // Set after the shares above, which are taken only while no score is held.
                   s.score = n;
                   // An old interval must not outlive its score; a score that is not finite or has
                   // no basis gets none.
                   s.interval.reset();
                   if (std::isfinite(n.score) && !n.basis.series.empty()) {
                     s.interval = n.stage == Stage::kGpu ? GpuScoreInterval(n.basis) : CpuScoreInterval(n.basis);
                   }
                   // A score with no basis discards what was timed.
                   if (n.basis.series.empty()) {
                     for (TimingSeries& t : s.series) t = TimingSeries{};
                   } else {
                     s.series = n.basis.series;
                   }
                 },
                 [this](const StageFailed& n) {
                   (n.stage == Stage::kGpu ? gpu : cpu).failures.push_back(platform::Narrow(n.message));
                 },
                 [this](const StageWarning& n) {
                   (n.stage == Stage::kGpu ? gpu : cpu).warnings.push_back(platform::Narrow(n.text));
                 },
                 [this](const StopSeen& n) {
                   StageRecord& s = n.stage == Stage::kGpu ? gpu : cpu;
                   s.stopSeen = true;
                   s.stoppedAfterSlice = n.afterSlice;
                   stopped = true;
                 },
             },
             note);
}

// A stage without a score is warned about no score: only its failure is
// said.
std::vector<std::string> RunRecord::Warnings() const {
  std::vector<Stage> scored;
  for (Stage stage : kStages) {
    if (!std::isnan(Of(stage).ScoreValue())) scored.push_back(stage);
  }
  std::vector<std::string> all = ::Warnings(conditions, scored);
  for (const StageRecord* s : {&gpu, &cpu}) {
    if (!std::isnan(s->ScoreValue())) all.insert(all.end(), s->warnings.begin(), s->warnings.end());
  }
  return all;
}

std::vector<std::string> RunRecord::WarningsOf(Stage stage) const {
  if (std::isnan(Of(stage).ScoreValue())) return {};
  std::vector<std::string> all = WarningsFor(conditions, stage);
  const auto& own = Of(stage).warnings;
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

void RunRecord::Finish(const std::optional<platform::PowerState>& power) {
  running = false;
  if (power && power->throttleEvents && throttleStart_) {
    // A counter that went backwards gives 0 and not a huge unsigned number: from 5 to 9 is 4, from
    // 9 to 5 is 0.
    const uint64_t now = *power->throttleEvents;
    conditions.throttleEvents = now - std::min(now, *throttleStart_);
  }
}

std::optional<std::string> RunRecord::AdapterName() const {
  if (!adapter.is_object()) return std::nullopt;
  return adapter.at("name").get<std::string>();
}
