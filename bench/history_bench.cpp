// The run history with 10,000 runs kept: what keeping one more adds to the
// end of a run, and how long `tarnwell --history` takes to answer.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/command_line.h"
#include "console/console.h"
#include "history/run_history.h"

namespace {

constexpr int kKept = 10000;

std::string SampleDocument() {
  std::ifstream in(TARNWELL_SAMPLE_DOCUMENT);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
      if (!history || !history->Keep(Varied(doc, i), &error)) std::abort();
    }
    return file;
  }();
  return path;
}

void BM_KeepOneMoreRun(benchmark::State& state) {
  const std::string& file = FilledHistory();
  const std::string doc = SampleDocument();
  static int next = kKept;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string another = Varied(doc, next++);
    state.ResumeTiming();
    // As a run's end does it: open, look for it, keep, close.
    std::string error, notice;
    auto history = RunHistory::Open(file, RunHistory::Access::kCreate, &error, &notice);
    benchmark::DoNotOptimize(history->Keep(another, &error));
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
