// The run history with 100,000 distinct runs kept: what importing one more
// costs, what keeping one at a run's end adds, how long `tarnwell --history`
// takes to list the latest, and showing and comparing kept runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "console/command_line.h"
#include "console/console.h"
#include "history/run_history.h"
#include "record/results_document.h"
#include "record/run_record.h"

namespace {

constexpr int kKept = 100000;

// A series of `ms` a slice, spread as a real run's slices spread (fixed
// seed: every sample the same).
TimingSeries Series(uint32_t ms, std::mt19937& rng) {
  std::normal_distribution<double> spread(ms, ms * 0.05);
  TimingSeries t{};
  for (uint32_t& slice : t) slice = static_cast<uint32_t>(std::max(1.0, spread(rng)));
  return t;
}

// A real-sized run of 12 workers (the slice times of one on lavapipe) as
// today's program writes it: intervals, conditions and all.
std::string SampleDocument() {
  std::mt19937 rng(7);
  RunRecord record = RunRecord::Begin({.singleThreaded = false, .machine = platform::ReadMachineFacts()});
  const TimingSeries gpu = Series(18773, rng);
  record.Take(StageStarted{Stage::kGpu, 0, 1});
  for (int i = 0; i < kSlicesPerSeries; ++i) record.Take(SliceTimed{Stage::kGpu, 0, i, gpu[static_cast<size_t>(i)]});
  record.Take(ScoreMade{Stage::kGpu, GpuScore(gpu), u"M", BasisOf(std::vector<TimingSeries>{gpu})});
  std::vector<TimingSeries> cpu;
  for (int w = 0; w < 12; ++w) cpu.push_back(Series(1493, rng));
  record.Take(StageStarted{Stage::kCpu, -1, static_cast<int32_t>(cpu.size())});
  for (size_t w = 0; w < cpu.size(); ++w) {
    for (int i = 0; i < kSlicesPerSeries; ++i) {
      record.Take(SliceTimed{Stage::kCpu, static_cast<int32_t>(w), i, cpu[w][static_cast<size_t>(i)]});
    }
  }
  record.Take(ScoreMade{Stage::kCpu, CpuScore(cpu), u"M", BasisOf(cpu)});
  record.Finish();
  return ResultsDocument(record).dump(2) + "\n";
}

// The sample as another run: a document is kept once, so each differs.
std::string Varied(const std::string& doc, int n) {
  std::string varied = doc;
  const std::string key = "\"cpuModel\": \"";
  const size_t at = varied.find(key);
  if (at == std::string::npos) std::abort();
  varied.insert(at + key.size(), "#" + std::to_string(n) + " ");
  return varied;
}

// The columns of the sample as run `n`: its own content key, so that each
// is kept as a run of its own (working the key out of the whole text again
// would make the history take minutes to fill).
HistoryEntry ColumnsOf(const HistoryEntry& sample, int n) {
  HistoryEntry columns = sample;
  columns.contentKey += "-" + std::to_string(n);
  return columns;
}

// A history of 100,000 distinct real-sized documents (about 2 GB), made once.
const std::string& FilledHistory() {
  static const std::string path = [] {
    std::string dir = std::filesystem::temp_directory_path().string() + "/tarnwell-bench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    static const std::string made = dir;
    std::atexit([] { std::filesystem::remove_all(made); });
    const std::string file = DefaultHistoryPath();
    std::string error, notice;
    auto history = RunHistory::Open(file, RunHistory::Access::kCreate, &error, &notice);
    const std::string doc = SampleDocument();
    const HistoryEntry columns = ListedColumnsOf(nlohmann::ordered_json::parse(doc));
    for (int i = 0; i < kKept; ++i) {
      bool already = false;
      if (!history || !history->Keep(Varied(doc, i), ColumnsOf(columns, i), &error, &already) || already) {
        std::abort();
      }
    }
    return file;
  }();
  return path;
}

int g_next = kKept;

// `tarnwell --import FILE` as a user types it: read, check against the
// schema and the slices, open the history, keep.
void BM_ImportOneMoreRun(benchmark::State& state) {
  FilledHistory();
  const std::string doc = SampleDocument();
  const std::string file = std::filesystem::temp_directory_path().string() + "/tarnwell-bench-import.json";
  const char* argv[] = {"tarnwell", "--import", file.c_str()};
  const CommandLine cl = ParseCommandLine(3, argv);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file) << Varied(doc, g_next++);
    state.ResumeTiming();
    std::ostringstream out, err;
    if (RunConsole(cl, out, err) != 0) state.SkipWithError(err.str().c_str());
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_ImportOneMoreRun)->Unit(benchmark::kMillisecond);

// As a run's end does it: open, keep, close.
void BM_KeepOneMoreRun(benchmark::State& state) {
  const std::string& file = FilledHistory();
  const std::string doc = SampleDocument();
  const HistoryEntry columns = ListedColumnsOf(nlohmann::ordered_json::parse(doc));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string another = Varied(doc, g_next++);
    state.ResumeTiming();
    std::string error, notice;
    auto history = RunHistory::Open(file, RunHistory::Access::kCreate, &error, &notice);
    bool already = false;
    if (!history->Keep(another, ColumnsOf(columns, g_next - 1), &error, &already) || already) {
      state.SkipWithError("not kept as a run of its own");
    }
  }
}
BENCHMARK(BM_KeepOneMoreRun)->Unit(benchmark::kMillisecond);

// A console command on the full history, as a user types it.
void TimeCommand(benchmark::State& state, std::vector<const char*> argv) {
  FilledHistory();
  argv.insert(argv.begin(), "tarnwell");
  const CommandLine cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  for (auto _ : state) {
    std::ostringstream out, err;
    if (RunConsole(cl, out, err) != 0) state.SkipWithError(err.str().c_str());
  }
}

// `tarnwell --show ID` and `tarnwell --compare A B`.
void BM_ShowOneRun(benchmark::State& state) { TimeCommand(state, {"--show", "50000"}); }
BENCHMARK(BM_ShowOneRun)->Unit(benchmark::kMillisecond);

void BM_CompareTwoRuns(benchmark::State& state) { TimeCommand(state, {"--compare", "1", "99999"}); }
BENCHMARK(BM_CompareTwoRuns)->Unit(benchmark::kMillisecond);

void BM_HistoryListsTheLatestHundred(benchmark::State& state) {
  FilledHistory();
  const char* argv[] = {"tarnwell", "--history", "--limit", "100"};
  const CommandLine cl = ParseCommandLine(4, argv);
  for (auto _ : state) {
    std::ostringstream out, err;
    benchmark::DoNotOptimize(RunConsole(cl, out, err));
  }
}
BENCHMARK(BM_HistoryListsTheLatestHundred)->Unit(benchmark::kMillisecond);

}  // namespace
