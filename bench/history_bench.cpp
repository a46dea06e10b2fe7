// The run history with 10,000 runs kept: what keeping one more adds to the
// end of a run, and how long `tarnwell --history` takes to answer.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/command_line.h"
#include "app/console.h"
#include "history/run_history.h"

namespace {

constexpr int kKept = 10000;

std::string SampleDocument() {
  std::ifstream in(TARNWELL_SAMPLE_DOCUMENT);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A history of 10,000 real-sized documents, made once.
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
    for (int i = 0; i < kKept; ++i) {
      if (!history || !history->Keep(doc, &error)) std::abort();
    }
    return file;
  }();
  return path;
}

void BM_KeepOneMoreRun(benchmark::State& state) {
  const std::string& file = FilledHistory();
  const std::string doc = SampleDocument();
  for (auto _ : state) {
    // As a run's end does it: open, keep, close.
    std::string error, notice;
    auto history = RunHistory::Open(file, RunHistory::Access::kCreate, &error, &notice);
    benchmark::DoNotOptimize(history->Keep(doc, &error));
  }
}
BENCHMARK(BM_KeepOneMoreRun)->Unit(benchmark::kMillisecond);

void BM_HistoryListsTenThousandRuns(benchmark::State& state) {
  FilledHistory();
  const char* argv[] = {"tarnwell", "--history"};
  const CommandLine cl = ParseCommandLine(2, argv);
  for (auto _ : state) {
    std::ostringstream out, err;
    benchmark::DoNotOptimize(RunConsole(cl, out, err));
  }
}
BENCHMARK(BM_HistoryListsTenThousandRuns)->Unit(benchmark::kMillisecond);

}  // namespace
