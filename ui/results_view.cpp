/*
 * Turns a benchmark run into the text and numbers that the Results window and its pictures show. A
 * live session goes through ChartDataOf, a run read back from a document through
 * ChartDataOfDocument. Both start from Charted, hand their slices to ChartSlices and word the
 * charts with ChartDescription, so the two are charted alike. ChartSlices has to come before the
 * descriptions, which read the means and slices it put in the data. A stage without slices carries
 * NaN for its mean, since 0 would pass for a real time. DrawPicture picks between these two and
 * the trend drawing.
 */
#include "ui/results_view.h"

#include "ui/trend_view.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdio>

#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "measure/benchmark_window.h"
#include "measure/timing_series.h"
#include "platform/system/text.h"
#include "platform/system/time_text.h"
#include "record/comparison.h"
#include "record/results_document.h"
#include "record/run_document.h"

namespace {

std::vector<uint32_t> Ms(const TimingSeries& s) { return {s.begin(), s.end()}; }

// Rounds to one decimal: 12.34 becomes "12.3". Text longer than the buffer is cut short by
// snprintf, not written past its end.
std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A negative elapsed leaves the clock out and makes the state the whole third line, its first
// letter raised: "run 2 of 5, stopped" becomes "Run 2 of 5, stopped". Otherwise the state stands
// in brackets after the time.
std::string Headline(const RunRecord& r, int64_t elapsed, const std::string& left = {}) {
  // Not known until the GPU stage starts.
  const std::string adapter = r.AdapterName()                   ? *r.AdapterName()
                              : r.running && !r.gpu.Started() ? std::string("starting")
                                                              : std::string("no adapter");
  // A record that has no worker count yet still shows one: 1 when single-threaded, else
  // kMultiThreadedWorkers.
  const int32_t workers = r.workers > 0 ? r.workers : (r.singleThreaded ? 1 : kMultiThreadedWorkers);
  const std::string workerText = std::to_string(workers) + (workers == 1 ? " worker" : " workers");
  // The state grows from here: the repetition goes before this word, the text in left and the
  // first GPU failure after it. It is never empty, so state[0] can be read below.
  std::string state = r.running ? "running" : (r.stopped ? "stopped" : "finished");
  if (r.repetition) {
    state = "run " + std::to_string(r.repetition->index) + " of " + std::to_string(r.repetition->of) + ", " + state;
  }
  if (!left.empty()) state += "; " + left;
  if (!r.gpu.failures.empty()) state += "; GPU stage: " + r.gpu.failures.front();
  std::string headline = "GPU " + ScoreLine(r.gpu) + "    CPU " + ScoreLine(r.cpu) + "\n" + adapter + ", " +
                         workerText + ", " + (r.singleThreaded ? "single-threaded" : "multi-threaded") + "\n" +
                         (elapsed >= 0 ? platform::MinutesSeconds(elapsed) + " since the start (" + state + ")"
                                       : static_cast<char>(std::toupper(static_cast<unsigned char>(state[0]))) +
                                             state.substr(1));
  for (const std::string& warning : r.Warnings()) headline += "\n\u26A0 " + warning;
  return headline;
}

// What a screen reader says of a chart: its score, its robust mean and how
// many of its slices the clip kept. Until the score is made, workers are
// counted by the slices all of them have timed, so that the description
// changes once a slice, not once a worker's slice.
std::string ChartDescription(const std::string& stage, const std::string& score, double mean,
                             const std::vector<std::vector<uint32_t>>& ms,
                             const std::vector<std::vector<bool>>& kept, bool scored) {
  // Finds the least number of timed slices among the workers. SIZE_MAX gives way to the first
  // worker's count, and no series at all gives 0. Workers at 5, 4 and 6 slices make it 4.
  size_t rounds = ms.empty() ? 0 : SIZE_MAX;
  for (const auto& series : ms) {
    size_t timedHere = 0;
    for (uint32_t v : series) timedHere += v != 0 ? 1 : 0;
    rounds = std::min(rounds, timedHere);
  }
  int timed = 0;
  int keptCount = 0;
  for (size_t s = 0; s < ms.size(); ++s) {
    size_t counted = 0;
    for (size_t i = 0; i < ms[s].size(); ++i) {
      // A 0 is a slice not run. Before the score each worker counts for no more than rounds
      // slices, so workers at 5, 4 and 6 give 3 * 4 = 12, and it stays 12 until the slowest has
      // timed its fifth.
      if (ms[s][i] == 0 || (!scored && counted == rounds)) continue;
      ++counted;
      ++timed;
      // The flags may cover fewer workers or slices than were timed; a slice without a flag counts
      // as rejected.
      if (s < kept.size() && i < kept[s].size() && kept[s][i]) ++keptCount;
    }
  }
  std::string text = stage + " score " + score + ". ";
  if (timed == 0) return text + "No slice timed.";
  // A single series tells its mean as soon as there is one; several workers wait for the score.
  // NaN is left unsaid.
  if (std::isfinite(mean) && (scored || ms.size() == 1)) text += "Robust mean " + Fixed(mean) + " ms per slice. ";
  const std::string of = ms.size() > 1 ? " of " + std::to_string(ms.size()) + " workers" : "";
  // Each worker's new slice moves the clip a little: told once it is done.
  if (!scored && ms.size() > 1) return text + std::to_string(timed) + " slices timed" + of + " so far.";
  return text + std::to_string(timed) + " slices timed" + of + ": " + std::to_string(keptCount) + " kept, " +
         std::to_string(timed - keptCount) + " rejected.";
}

constexpr const char* kNoRunYet = "No run has been made yet. Press Benchmark to start one.";

std::string Thousands(int value) {
  std::string digits = std::to_string(value);
  // Works from the right, so a comma put in does not shift the places still to come: 1234567 gets
  // one at 4, then at 1, giving "1,234,567". Three digits start at 0 and get none.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), 1, ',');
  return digits;
}

// What every view charts the same: the slices and the titles.
ResultsChartData Charted() {
  ResultsChartData d;
  d.slices = kSlicesPerSeries;
  d.gpuTitle = platform::Widen("GPU: every slice of " + Thousands(kGpuLaunchesPerSlice) + " dispatches");
  d.cpuTitle = platform::Widen("CPU: every slice of " + Thousands(kCpuCallsPerSlice) + " kernel calls, by worker");
  // Stays NaN unless ChartSlices is given an interval; the struct's own 0.0 would read as a mean
  // of 0 ms.
  d.meanLow = d.meanHigh = std::nan("");
  return d;
}

// A run's slices as the charts draw them, live or read back alike: the GPU
// series with its kept slices, its ±3σ band, its robust mean and the
// interval of that mean; the workers' series and their mean. Gives the
// workers' kept slices, which the description counts.
std::vector<std::vector<bool>> ChartSlices(const ScoreBasis& gpu, const std::optional<ScoreInterval>& interval,
                                           const ScoreBasis& cpu, ResultsChartData* d) {
  // Only the first GPU series is charted. The basis must hold kept flags for it whenever it holds
  // the series, as kept[0] is read unchecked.
  if (!gpu.series.empty()) {
    d->gpuMs = Ms(gpu.series[0]);
    d->gpuKept.assign(gpu.kept[0].begin(), gpu.kept[0].end());
    const ClipBand band = ClipBandOf(gpu.series[0]);
    d->bandMean = band.mean;
    d->bandLimit = band.limit;
  } else {
    d->bandMean = d->bandLimit = std::nan("");
  }
  // No slice, no mean: a stage that failed draws none at 0 ms.
  d->gpuMean = gpu.series.empty() ? std::nan("") : gpu.robustMean;
  if (interval) {
    // The score is 10,000 over the mean in seconds: its interval turned back.
    d->meanLow = GpuMeanOfScore(interval->high);
    // A higher score is a shorter mean, so the ends change places: by that formula scores of
    // 200,000 and 250,000 stand for 50 ms and 40 ms, and the higher score gives the low end.
    d->meanHigh = GpuMeanOfScore(interval->low);
  }
  // Appends, so d must come fresh from Charted, or workers charted earlier would stay beside
  // these.
  for (const TimingSeries& s : cpu.series) d->cpuMs.push_back(Ms(s));
  d->cpuMean = cpu.series.empty() ? std::nan("") : cpu.robustMean;
  std::vector<std::vector<bool>> cpuKept;
  for (const auto& k : cpu.kept) cpuKept.emplace_back(k.begin(), k.end());
  return cpuKept;
}

}  // namespace

// Takes the comparison lines from against when given, else asks the session for them. With a
// negative elapsed both the clock and the session's StageLeft text are left out. With no run to
// show, the comparison is not looked at.
WString HeadlineOf(const RunSession& session, int64_t elapsed, const std::vector<std::string>* against) {
  const RunRecord* shown = session.Shown();
  if (shown == nullptr) return platform::Widen(kNoRunYet);
  std::string headline = Headline(*shown, elapsed, elapsed >= 0 ? session.StageLeft() : std::string());
  for (const std::string& line : against != nullptr ? *against : session.AgainstChosen()) headline += "\n" + line;
  return platform::Widen(headline);
}

// Needs a listed to fill: it gets the ids of the runs in pastRuns, in the same order, so that a
// place in the list can be turned back into a run.
ResultsChartData ChartDataOf(const RunSession& session, int64_t elapsed, std::vector<int64_t>* listed,
                                       const std::vector<std::string>* against) {
  ResultsChartData d = Charted();
  d.canSave = session.CanSave();
  d.canKeep = session.CanKeep();
  d.canStop = session.Running();
  d.saveText = platform::Widen(session.SaveText("Save..."));
  d.keepText = platform::Widen(session.KeepText());
  // Once kept, the button says where the run went, as the console does.
  if (const std::string kept = session.KeptText(); !kept.empty()) d.keepText = platform::Widen(kept);
  listed->clear();
  for (const HistoryEntry& e : session.ComparableRuns()) {
    d.pastRuns.push_back(platform::Widen(KeptRunLabel(e)));
    // Read before the id is added, so the size is this run's own place: with ids 9, 7, 4 and 7
    // chosen, pastChosen is 1 and listed[1] is 7.
    if (session.Chosen() == e.id) d.pastChosen = static_cast<int>(listed->size());
    listed->push_back(e.id);
  }
  // A chosen run that is not among the comparable ones leaves pastChosen at -1 and draws nothing.
  // Past this test a choice is known to exist, so Chosen() can be dereferenced.
  if (d.pastChosen >= 0) {
    d.pastName = platform::Widen("run " + std::to_string(*session.Chosen()));
    // Only a stage the two runs measured alike is drawn beside this run's.
    const PastAlike alike = session.ChosenAlike();
    const RunDocument& pastRun = session.ChosenRun();
    // front() needs a series, so alike.gpu may be set only for a past run that has GPU slices.
    if (alike.gpu) d.pastGpuMs = pastRun.gpu.slicesMs.front();
    if (alike.cpu) d.pastCpuMs = pastRun.cpu.slicesMs;
  }
  d.headline = HeadlineOf(session, elapsed, against);
  // A screen reader hears the headline change when a score or the state
  // does, not at every tick of its clock.
  d.headlineName = session.Shown() != nullptr ? HeadlineOf(session, -1, against) : d.headline;

  const RunRecord* record = session.Shown();
  if (record == nullptr) {
    // These start at 0.0 in the struct and ChartSlices is not reached on this path, so they are
    // made NaN by hand. The summary stays empty.
    d.gpuMean = d.bandMean = d.bandLimit = d.cpuMean = std::nan("");
    d.gpuDescription = platform::Widen(ChartDescription("GPU", "N/A", d.gpuMean, {}, {}, false));
    d.cpuDescription = platform::Widen(ChartDescription("CPU", "N/A", d.cpuMean, {}, {}, false));
    return d;
  }
  const RunRecord& r = *record;
  const ScoreBasis gpu = r.gpu.Basis();
  const ScoreBasis cpu = r.cpu.Basis();
  const std::vector<std::vector<bool>> cpuKept = ChartSlices(gpu, r.gpu.interval, cpu, &d);
  // A stage counts as scored once the run has ended, even with no score, so a stopped run gets its
  // final kept and rejected counts and not "so far".
  d.gpuDescription = platform::Widen(ChartDescription("GPU", r.gpu.ScoreText() + IntervalText(r.gpu), d.gpuMean,
                                                      {d.gpuMs}, {d.gpuKept}, r.gpu.score.has_value() || !r.running));
  d.cpuDescription = platform::Widen(ChartDescription("CPU", r.cpu.ScoreText() + IntervalText(r.cpu), d.cpuMean,
                                                      d.cpuMs, cpuKept, r.cpu.score.has_value() || !r.running));

  // Headline is called without the StageLeft text, so the copied summary lacks it even while the
  // window shows it.
  std::string summary = "Tarnwell " + platform::LocalTimeText(r.time) + "\n" + Headline(r, elapsed) + "\n";
  summary += std::isfinite(d.gpuMean) ? "GPU robust mean " + Fixed(d.gpuMean) + " ms per slice over " +
                                            std::to_string(r.gpu.slicesRun) + " slices\n"
                                      : std::string("GPU: no slice timed\n");
  summary += std::isfinite(d.cpuMean) ? "CPU robust mean " + Fixed(d.cpuMean) + " ms per slice\n"
                                      : std::string("CPU: no slice timed\n");
  summary += "Machine: " + r.machine.cpuModel + ", " + std::to_string(r.machine.logicalCores) + " logical cores, " +
             r.machine.os + ", " + r.machine.kernel + "\n";
  for (const std::string& line : against != nullptr ? *against : session.AgainstChosen()) summary += line + "\n";
  d.summary = platform::Widen(summary);
  return d;
}

namespace {

// The interval and "(stopped)" are added only to a score that exists; without one ScoreText's
// answer stands alone.
std::string ScoreWithInterval(const DocumentStage& stage, bool single) {
  std::string text = ScoreText(stage.score, single);
  if (stage.score && stage.interval) text += IntervalText(*stage.interval, single);
  if (stage.score && stage.stopped) text += " (stopped)";
  return text;
}

}  // namespace

// The document counterpart of ChartDataOf. No action applies to a run read back, so the can...
// flags keep their false, and headlineName stays empty. The descriptions pass true for scored, as
// no more slices will come. alike is read only when past is given.
ResultsChartData ChartDataOfDocument(const RunDocument& doc, const RunDocument* past, PastAlike alike,
                                               const std::vector<std::string>& against, const std::string& shownName,
                                               const std::string& pastName) {
  ResultsChartData d = Charted();
  const bool single = doc.singleThreaded;
  const std::vector<std::vector<bool>> cpuKept = ChartSlices(doc.gpu.Basis(), doc.gpu.interval, doc.cpu.Basis(), &d);
  d.gpuDescription = platform::Widen(
      ChartDescription("GPU", ScoreWithInterval(doc.gpu, single), d.gpuMean, {d.gpuMs}, {d.gpuKept}, true));
  d.cpuDescription = platform::Widen(
      ChartDescription("CPU", ScoreWithInterval(doc.cpu, single), d.cpuMean, d.cpuMs, cpuKept, true));
  if (past != nullptr) {
    // The list holds just the one run, so the choice is its index 0. Without a pastName the
    // struct's default name remains.
    d.pastChosen = 0;
    d.pastRuns = {u"the run compared with"};
    if (!pastName.empty()) d.pastName = platform::Widen(pastName);
    if (alike.gpu) d.pastGpuMs = past->gpu.slicesMs.front();
    if (alike.cpu) d.pastCpuMs = past->cpu.slicesMs;
  }
  std::string headline = "GPU " + ScoreWithInterval(doc.gpu, single) + "    CPU " +
                         ScoreWithInterval(doc.cpu, single) + "\n" + doc.adapterName.value_or("no adapter") + ", " +
                         std::to_string(doc.workers) + (doc.workers == 1 ? " worker, " : " workers, ") +
                         (single ? "single-threaded" : "multi-threaded") + "\n" +
                         (shownName.empty() ? std::string() : shownName + ", ") + platform::LocalTimeText(doc.time) +
                         (doc.stopped ? " (stopped)" : "");
  // Warnings first, then the comparison, the same order as in a session's headline.
  for (const std::string& w : doc.warnings) headline += "\n\u26A0 " + w;
  for (const std::string& line : against) headline += "\n" + line;
  d.headline = platform::Widen(headline);
  return d;
}

// The path is used for the picture's format and for the error text; the picture itself goes into
// bytes. When a request sets several sources, trend wins over session and session over shown.
Said DrawPicture(const PictureRequest& r, std::string* bytes) {
  const std::optional<platform::PictureFormat> format = platform::PictureFormatOf(r.path);
  if (!format) return {Outcome::kRefused, platform::kNoPictureFormat};
  if (r.trend != nullptr) return DrawTrendPicture(*r.trend, *format, r.width, r.height, bytes, r.trendRuns);
  ResultsChartData data;
  if (r.session != nullptr) {
    // ChartDataOf has to fill a list of ids, but a picture has nothing to choose from, so it is
    // dropped.
    std::vector<int64_t> listed;
    data = ChartDataOf(*r.session, r.elapsed, &listed);
  } else if (r.shown != nullptr) {
    PastAlike alike;
    if (r.past != nullptr) {
      // Only a stage the two runs measured alike is drawn beside this run's.
      alike = {StageDiffers(*r.past, *r.shown, Stage::kGpu).empty(), StageDiffers(*r.past, *r.shown, Stage::kCpu).empty()};
    }
    data = ChartDataOfDocument(*r.shown, r.past, alike, r.against, r.shownName, r.pastName);
  } else {
    return {Outcome::kRefused, "there is nothing to draw"};
  }
  std::string why;
  // Failing here gives kFailed with the reason, unlike the kRefused above for a request that names
  // no known format or nothing to draw.
  if (!ResultsWindow::PictureOf(data, *format, r.width, r.height, bytes, &why)) {
    return {Outcome::kFailed, "could not draw the picture " + r.path + ": " + why};
  }
  return {};
}
