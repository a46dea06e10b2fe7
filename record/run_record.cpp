#include "record/run_record.h"

#include <cmath>
#include <limits>

#include "platform/system/text.h"
#include "platform/system/time_text.h"

using json = nlohmann::ordered_json;

namespace {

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

RunRecord RunRecord::Begin(bool singleThreaded, const platform::SystemFiles& files) {
  RunRecord r;
  r.time = platform::UtcTimestamp();
  r.machine = platform::ReadMachineFacts();
  r.singleThreaded = singleThreaded;
  r.running = true;
  r.files_ = &files;
  const platform::PowerState power = platform::ReadPowerState(files);
  r.conditions.governor = power.governor;
  r.conditions.minMHz = power.minMHz;
  r.conditions.maxMHz = power.maxMHz;
  r.conditions.onBattery = power.onBattery;
  r.throttleStart_ = power.throttleEvents;
  return r;
}

void RunRecord::Take(const RunNote& note) {
  std::visit(Overloaded{
                 [this](const StageStarted& n) {
                   StageRecord& s = n.stage == Stage::kGpu ? gpu : cpu;
                   s = StageRecord{};
                   (n.stage == Stage::kGpu ? conditions.gpu : conditions.cpu) = StageConditions{};
                   if (files_ != nullptr) stageStart_ = platform::ReadProcessorTimes(*files_);
                   if (n.stage == Stage::kGpu) {
                     s.series.resize(1);
                     const AdapterInfo* a = AdapterAt(n.adapterSlot);
                     adapter = a != nullptr ? AdapterJson(n.adapterSlot, *a) : json(nullptr);
                   } else {
                     workers = n.workers;
                     s.series.resize(static_cast<size_t>(std::max(n.workers, 0)));
                   }
                 },
                 [this](const SliceTimed& n) {
                   StageRecord& s = n.stage == Stage::kGpu ? gpu : cpu;
                   if (n.worker < 0 || n.slice < 0 || n.slice >= kSlicesPerSeries) return;
                   if (s.series.size() <= static_cast<size_t>(n.worker)) s.series.resize(static_cast<size_t>(n.worker) + 1);
                   s.series[static_cast<size_t>(n.worker)][static_cast<size_t>(n.slice)] = n.ms;
                   if (n.stage == Stage::kGpu) s.slicesRun = std::max(s.slicesRun, n.slice + 1);
                 },
                 [this](const ScoreMade& n) {
                   StageRecord& s = n.stage == Stage::kGpu ? gpu : cpu;
                   StageConditions& c = n.stage == Stage::kGpu ? conditions.gpu : conditions.cpu;
                   // A discarded series leaves the reading of a score shown before.
                   if (files_ != nullptr && !s.score) {
                     c.otherCpuShare = platform::OtherProcessorShare(stageStart_, platform::ReadProcessorTimes(*files_));
                   }
                   TakeSlices(n.basis, &c);
                   s.score = n;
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

std::vector<std::string> RunRecord::Warnings() const {
  std::vector<std::string> all = ::Warnings(conditions);
  for (const StageRecord* s : {&gpu, &cpu}) all.insert(all.end(), s->warnings.begin(), s->warnings.end());
  return all;
}

std::vector<std::string> RunRecord::WarningsOf(Stage stage) const {
  std::vector<std::string> all = WarningsFor(conditions, stage);
  const auto& own = Of(stage).warnings;
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

void RunRecord::Finish() {
  running = false;
  if (files_ != nullptr && throttleStart_) {
    const auto now = platform::ReadPowerState(*files_).throttleEvents;
    if (now) conditions.throttleEvents = *now - std::min(*now, *throttleStart_);
  }
}

std::optional<std::string> RunRecord::AdapterName() const {
  if (!adapter.is_object()) return std::nullopt;
  return adapter.at("name").get<std::string>();
}
