// The console mode on the scripted driver: options, the document, and a stop
// by signal in a child process.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <iterator>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/adapter_catalogue.h"
#include "measure/benchmark_sequence.h"
#include "platform/system/time_text.h"
#include "console/console.h"
#include "console/console_window.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "measure/conditions.h"
#include "measure/score_interval.h"
#include "measure/timing_series.h"
#include "tests/support/scripted_driver.h"
#include "record/derived_figures.h"
#include "record/run_session.h"
#include "tests/support/program_state.h"

namespace {

using nlohmann::json;

// Slice k of the GPU stage takes 20 ms, but slice 7 takes 100: the clip
// drops it. The clock is read twice a slice.
int32_t g_gpuNow = 0;
// Readings since SetUp. Two of them make one slice, so half the count is the number of the slice
// being timed.
int g_gpuReadings = 0;
// The opening reading of a slice returns the time unchanged and the closing one first adds the
// slice's length. For slice 7 these are readings 14 and 15: both halve to 7, the count then
// becomes 15 and 16, and only the even one adds 100.
int32_t GpuClock() {
  const int slice = g_gpuReadings++ / 2;
  const bool end = g_gpuReadings % 2 == 0;
  if (end) g_gpuNow += slice == 7 ? 100 : 20;
  return g_gpuNow;
}


// What one call of the console mode inside this process gave: its exit code and the whole text of
// each stream.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs the console mode inside the test process, on the scripted driver and with a run history in
// a temporary folder. Tests in a process of their own use RunChild instead.
class ConsoleTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so this one, declared first, outlives the driver
  // below.
  ScopedProgramState programState_;

  // The clock's counters are globals and must go back to 0, or slice 7 of a later test would not
  // be the long one. The seams put GpuClock in place of real time, which is what makes the GPU
  // figures exact.
  void SetUp() override {
    g_gpuNow = 0;
    g_gpuReadings = 0;
    driver.adapters = {{u"First GPU"}, {u"Second GPU"}};
    driver.recordContext = false;
    g_GpuRunSeams = {50, 1, 1, GpuClock};
    g_CpuRunSeams = {4, 1, 5};
    // A run history of the test's own.
    std::string dir = ::testing::TempDir() + "console-data-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dataHome_ = dir;
    // Programs that a test starts through std::system inherit this variable, so they use the same
    // history as the calls made in this process.
    setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
  }
  // Nothing of the driver may be left once RunConsole has returned, whether the run completed,
  // failed or was refused.
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dataHome_);
    EXPECT_EQ(driver.Live(), 0);
  }

  // Builds an argument list as main would get it, with the program's name first, and collects what
  // is written. The pointers in argv point into the strings of args, so args must not change once
  // they are taken.
  Outcome Console(std::vector<std::string> args) {
    args.insert(args.begin(), "tarnwell");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = RunConsole(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), out, err);
    return {code, out.str(), err.str()};
  }

  // The name is appended as it is, so this relies on TempDir ending in a separator. The file is
  // not in the test's data folder and TearDown does not remove it.
  std::string TempPath(const char* name) { return ::testing::TempDir() + name; }

  platform::ScriptedDriver driver;
  std::string dataHome_;
};

// One command line and what it must give. A null text leaves that stream unchecked.
struct OptionsCase {
  std::vector<std::string> args;
  int code;
  const char* inOut;  // expected in standard output, or null
  const char* inErr;  // expected in standard error, or null
};

// ConsoleTest is already a gtest Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class ConsoleOptions : public ConsoleTest, public ::testing::WithParamInterface<OptionsCase> {};

// One body for accepted and refused command lines. The exit code decides how much more is checked:
// code 2 adds the rules for a refusal.
TEST_P(ConsoleOptions, ExitCodesAndMessages) {
  const OptionsCase& c = GetParam();
  const Outcome o = Console(c.args);
  EXPECT_EQ(o.code, c.code) << o.err;
  if (c.inOut) {
    EXPECT_NE(o.out.find(c.inOut), std::string::npos) << o.out;
  }
  if (c.inErr) {
    EXPECT_NE(o.err.find(c.inErr), std::string::npos) << o.err;
  }
  // A refusal writes nothing to standard output, so a script reading it gets no half result, and
  // ends its message with the hint on a line of its own. The driver is new for each case, so a
  // count of 0 dispatches means that no run began.
  if (c.code == 2) {
    EXPECT_TRUE(o.err.ends_with("\ntarnwell --help shows the options.\n")) << o.err;
    EXPECT_EQ(o.err.find("Usage:"), std::string::npos) << "one sentence and a hint, not the usage";
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(driver.dispatches, 0u) << "refused before the run";
  }
}

// SetUp gives two adapters, so slots 0 and 1 are valid. Leading zeros are accepted, as in 0001,
// but hexadecimal is not. -1 is a number outside the range and gets another message than abc,
// which is none. A date must exist in the calendar: 30 February, month 13 and hour 25 are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleOptions,
    ::testing::Values(
        OptionsCase{{"--help"}, 0, "Usage: tarnwell", nullptr}, OptionsCase{{"-h"}, 0, "Usage: tarnwell", nullptr},
        OptionsCase{{"--version"}, 0, "tarnwell 0.1.5.1", nullptr},
        OptionsCase{{"--list"}, 0, "1: Second GPU", nullptr}, OptionsCase{{"--run"}, 0, "GPU M", nullptr},
        OptionsCase{{"--run", "--adapter", "1", "--single-threaded"}, 0, "CPU S", nullptr},
        OptionsCase{{"--bogus"}, 2, nullptr, "--bogus"}, OptionsCase{{"-reverse"}, 2, nullptr, "-reverse"},
        OptionsCase{{"--run", "--adapter", "7"}, 2, nullptr, "--adapter takes a slot number from 0 to 1;"},
        OptionsCase{{"--run", "--adapter", "-1"}, 2, nullptr, "'-1' is not one."},
        OptionsCase{{"--run", "--adapter", "abc"}, 2, nullptr, "'abc' is not a number."},
        OptionsCase{{"--run", "--adapter", ""}, 2, nullptr, "an empty text is not a number."},
        OptionsCase{{"--run", "--adapter", "0x1"}, 2, nullptr, "'0x1' is not a number."},
        OptionsCase{{"--run", "--adapter"}, 2, nullptr, "--adapter"},
        OptionsCase{{"--run", "--json"}, 2, nullptr, "--json needs a file name"},
        OptionsCase{{"--run", "--json", "/nonexistent/folder/results.json"}, 2, nullptr,
                    "the folder /nonexistent/folder does not exist"},
        OptionsCase{{"--run", "--json", "/tmp"}, 2, nullptr, "/tmp: it is a folder"},
        OptionsCase{{"--run", "--json", "/proc/version"}, 2, nullptr,
                    "/proc/version: /proc belongs to the kernel's own file system and takes no files."},
        OptionsCase{{"--run", "--plot", "/sys/kernel/r.png"}, 2, nullptr,
                    "/sys/kernel belongs to the kernel's own file system and takes no files."},
        OptionsCase{{"--list", "--run"}, 2, nullptr, "go one at a time"},
        OptionsCase{{"--history", "--compare", "1", "2"}, 2, nullptr, "go one at a time"},
        OptionsCase{{"--list", "--keep"}, 2, nullptr, "--keep goes with --run"},
        OptionsCase{{"--compare", "1"}, 2, nullptr, "--compare takes two run ids."},
        OptionsCase{{"--compare", "1", "2", "3"}, 2, nullptr, "--compare takes two run ids."},
        OptionsCase{{"--run", "--adapter", "0001"}, 0, "GPU M", nullptr},
        OptionsCase{{"--run", "--adapter", "00000"}, 0, "GPU M", nullptr},
        OptionsCase{{"--list", "--adapter", "0"}, 2, nullptr, "go with --run"},
        OptionsCase{{"--adapter", "1"}, 2, nullptr, "say --list or --run"},
        OptionsCase{{"--history", "--limit", "0"}, 2, nullptr, "--limit takes a number of runs, 1 or more; '0'"},
        OptionsCase{{"--history", "--limit", "-3"}, 2, nullptr, "--limit"},
        OptionsCase{{"--history", "--since", "yesterday"}, 2, nullptr, "'yesterday' is not one."},
        OptionsCase{{"--history", "--since", "2026-02-30"}, 2, nullptr, "'2026-02-30' is not one."},
        OptionsCase{{"--history", "--since", "2026-13-45"}, 2, nullptr, "'2026-13-45' is not one."},
        OptionsCase{{"--history", "--since", "2026-12-01T25:00Z"}, 2, nullptr, "'2026-12-01T25:00Z' is not one."},
        OptionsCase{{"--show", "1", "--limit", "2"}, 2, nullptr, "--limit and --since go with --history."}));

// With --list, --json needs no file name and writes to standard output, unlike with --run. Ids are
// hexadecimal text, so 0x10DE appears as the string "10DE" and not as a number.
TEST_F(ConsoleTest, ListAsJson) {
  driver.adapters[1].vendorId = 0x10DE;
  driver.adapters[1].compute = false;
  const Outcome o = Console({"--list", "--json"});
  ASSERT_EQ(o.code, 0);
  const json list = json::parse(o.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["slot"], 1);
  EXPECT_EQ(list[1]["name"], "Second GPU");
  EXPECT_EQ(list[1]["vendorId"], "10DE");
  EXPECT_EQ(list[1]["compute"], false);
  EXPECT_EQ(list[0]["featureLevel"], "D3D_FEATURE_LEVEL_11_0");
  EXPECT_EQ(list[0]["driver"]["name"], "Scripted driver");
}

// Writes the document where the schema check that follows finds it.
void KeepSample(const std::string& path, const char* name) {
  // Without the variable nothing is copied, so an ordinary test run leaves no samples behind.
  if (const char* dir = std::getenv("TARNWELL_SAMPLE_DIR")) {
    std::ifstream in(path);
    std::ofstream(std::string(dir) + "/" + name) << in.rdbuf();
  }
}

// Reads the slices back from the document and computes every GPU figure again with the measuring
// functions. The doubles are compared for exact equality, so the document must hold them with
// enough digits to come back unchanged.
TEST_F(ConsoleTest, DocumentHoldsWhatMeasureComputes) {
  const std::string path = TempPath("results.json");
  const Outcome o = Console({"--run", "--json", path});
  ASSERT_EQ(o.code, 0) << o.err;
  KeepSample(path, "complete.json");
  std::ifstream in(path);
  const json doc = json::parse(in);
  EXPECT_EQ(doc["schemaVersion"], 5);
  EXPECT_EQ(doc["settings"]["workers"], 12);
  EXPECT_EQ(doc["adapter"]["name"], "First GPU");
  EXPECT_FALSE(doc["stopped"].get<bool>());

  // The document's own slices are the input from here on. Slice 7 shows 100 ms and its neighbour
  // 20, as GpuClock sets them.
  TimingSeries gpu{};
  for (size_t i = 0; i < 50; ++i) gpu[i] = doc["gpu"]["slicesMs"][i].get<uint32_t>();
  EXPECT_EQ(gpu[7], 100u);
  EXPECT_EQ(gpu[8], 20u);
  KeptSamples kept{};
  EXPECT_EQ(doc["gpu"]["robustMeanMs"].get<double>(), RobustMean(gpu, &kept));
  // Of 50 slices, 49 take 20 ms and one 100. Their mean is 21.6 and their standard deviation 11.2,
  // so the long slice lies 7 deviations out and is dropped; the rest average exactly 20.
  EXPECT_EQ(doc["gpu"]["robustMeanMs"].get<double>(), 20.0);
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(doc["gpu"]["kept"][i].get<bool>(), kept[i]) << i;
  EXPECT_FALSE(kept[7]);
  EXPECT_EQ(doc["gpu"]["score"].get<double>(), GpuScore(gpu));
  // Every kept slice took 20 ms: the score cannot move.
  EXPECT_EQ(doc["gpu"]["interval95"], json::array({500000.0, 500000.0}));
  // M marks a run with several threads, where a single-threaded one prints S. The interval is
  // printed with an en dash, which the escape spells out.
  EXPECT_NE(o.out.find("GPU M500000 (95%: 500000\u2013500000)\n"), std::string::npos) << o.out;
  EXPECT_TRUE(doc["gpu"]["failure"].is_null());
  EXPECT_TRUE(doc["gpu"]["stoppedAfterSlice"].is_null());

  // The CPU stage has no scripted clock here, so its times differ from run to run. The test
  // therefore expects no fixed numbers and only compares the document with what its own slices
  // give.
  std::vector<TimingSeries> cpu;
  for (const auto& w : doc["cpu"]["workers"]) {
    TimingSeries s{};
    for (size_t i = 0; i < 50; ++i) s[i] = w["slicesMs"][i].get<uint32_t>();
    // The comparison is made only for a finite mean, since JSON has no way to write infinity or
    // NaN as a number.
    if (std::isfinite(RobustMean(s))) {
      EXPECT_EQ(w["robustMeanMs"].get<double>(), RobustMean(s));
    }
    cpu.push_back(s);
  }
  ASSERT_EQ(cpu.size(), 12u);
  const double score = CpuScore(cpu);
  // Both outcomes are allowed: a finite score is in the document in full and on standard output
  // cut to a whole number, and any other score is null in the document.
  if (std::isfinite(score)) {
    EXPECT_EQ(doc["cpu"]["score"].get<double>(), score);
    EXPECT_NE(o.out.find("CPU M" + std::to_string(static_cast<int32_t>(score))), std::string::npos) << o.out;
  } else {
    EXPECT_TRUE(doc["cpu"]["score"].is_null());
  }
}

// A failed GPU stage does not end the run. The CPU stage still gives its 12 series and the
// document is still written, while exit code 1 and "N/A" tell the user that one score is missing.
TEST_F(ConsoleTest, AFailedStageHasNoScoreAndExitsWithOne) {
  driver.adapters[0].compute = false;
  const std::string path = TempPath("failed.json");
  const Outcome o = Console({"--run", "--json", path});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("No DirectCompute support!"), std::string::npos) << o.err;
  EXPECT_NE(o.out.find("GPU N/A"), std::string::npos) << o.out;
  KeepSample(path, "failed.json");
  std::ifstream in(path);
  const json doc = json::parse(in);
  EXPECT_TRUE(doc["gpu"]["score"].is_null());
  EXPECT_TRUE(doc["gpu"]["robustMeanMs"].is_null());
  EXPECT_EQ(doc["gpu"]["failure"], "No DirectCompute support!");
  EXPECT_EQ(doc["cpu"]["workers"].size(), 12u) << "the CPU stage still runs";
}

TEST_F(ConsoleTest, DocumentToStandardOutputAlone) {
  const Outcome o = Console({"--run", "--json", "-"});
  ASSERT_EQ(o.code, 0) << o.err;
  // The parser throws on any text after the value, so parsing the whole output proves that no
  // score line or progress text was mixed into it.
  const json doc = json::parse(o.out);  // nothing else on standard output
  EXPECT_EQ(doc["program"]["name"], "Tarnwell");
}

// With no adapter at all, the document has null for the adapter and for the GPU score. The CPU
// stage does not need the driver, so it must still give a score, but the exit code is 1 as for any
// failed stage.
TEST_F(ConsoleTest, NoVulkanDriverRunsTheCpuStageAlone) {
  driver.adapters.clear();
  const std::string path = TempPath("no-driver.json");
  const Outcome o = Console({"--run", "--json", path});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("Could not locate adapter!"), std::string::npos) << o.err;
  std::ifstream in(path);
  const json doc = json::parse(in);
  EXPECT_TRUE(doc["adapter"].is_null());
  EXPECT_TRUE(doc["gpu"]["score"].is_null());
  EXPECT_EQ(doc["cpu"]["workers"].size(), 12u);
  EXPECT_FALSE(doc["cpu"]["score"].is_null());
}

// Traces the estimate: 64 s for 2 slices is 32 s each, so the 48 to come need 1536 s, or 25:36,
// and 10 s later 25:26. No text is given before the first slice or after the last.
TEST(ConsoleTimeLeft, FromTheSlicesDone) {
  struct Case {
    int elapsed;  // until the last slice done ended
    // A fraction is allowed because the count can be an average over workers.
    double done;
    int since;    // since then
    const char* left;
  };
  // In the last case one slice is left at about 1.2 s, but 5 s have already passed; the result
  // stops at 0:00 and does not go negative.
  for (const Case& c : {Case{64, 2, 0, "25:36"}, Case{64, 2, 10, "25:26"}, Case{0, 0, 5, ""},
                        Case{32, 1, 0, "26:08"}, Case{100, 50, 0, ""}, Case{60, 24.5, 0, "1:02"},
                        Case{60, 49, 5, "0:00"}}) {
    EXPECT_EQ(TimeLeft(c.elapsed, c.done, 50, c.since), c.left)
        << c.elapsed << " s, " << c.done << " done, " << c.since << " s since";
  }
}

// Twelve workers on fewer processors end their first slices together, late:
// no estimate until each has timed one, then the pace of all of them.
TEST(ConsoleTimeLeft, NotBeforeEveryWorkerHasTimedASlice) {
  StagePace pace;
  pace.Take(StageStarted{Stage::kCpu, -1, 3, 50}, 0);
  EXPECT_EQ(pace.Left(0), "");
  pace.Take(SliceTimed{Stage::kCpu, 0, 0, 9000}, 9000);
  // Workers may report in any order: worker 2 comes before worker 1, and the estimate still waits
  // for the one that is missing.
  pace.Take(SliceTimed{Stage::kCpu, 2, 0, 9500}, 9500);
  EXPECT_EQ(pace.Left(9500), "") << "one worker yet to time a slice";
  pace.Take(SliceTimed{Stage::kCpu, 1, 0, 10000}, 10000);
  EXPECT_EQ(pace.Left(10000), "8:10");  // 10 s a slice, 49 to come
  // The GPU stage's one series counts as one worker.
  pace.Take(StageStarted{Stage::kGpu, 0, 0, 50}, 20000);
  // The new stage starts its own count. The CPU stage's finished slices must not serve as a pace
  // for the GPU stage, so there is no estimate yet.
  EXPECT_EQ(pace.Left(21000), "");
  pace.Take(SliceTimed{Stage::kGpu, 0, 0, 2000}, 22000);
  // Time counts from the stage's start at 20000 ms: one slice took 2 s, so the 49 to come need 98
  // s. Counting from 0 would make it 22 s a slice.
  EXPECT_EQ(pace.Left(22000), "1:38");
}

// The console mode in a process of its own: signals at chosen moments, and
// standard output or standard error taken away.
struct ChildRun {
  // The options alone; RunChild puts the program's path in front of them.
  std::vector<std::string> args;
  // kFull sends output to /dev/full, where a write fails as on a full disk. kClosed starts the
  // program with descriptor 1 closed.
  enum class Out { kPipe, kFull, kClosed, kGone } out = Out::kPipe;  // kGone: a pipe no one reads
  bool closeErrReader = false;     // the reader of standard error goes away at once
  bool signalAtStart = false;      // the child signals itself first thing
  // Looked for in all the text received so far, so a cue that arrives split over two reads is
  // still found.
  const char* signalWhen = nullptr;  // SIGINT once standard error shows this
  int signals = 1;                 // how many are sent then
};

// The outcome of a run in a process of its own. A status of 128 plus a signal's number is one the
// program chose itself on its way out, since death by the signal would give -1 here.
struct ChildResult {
  int status = -1;  // the exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};

// Starts the console child with its streams arranged as the run asks, reads what it writes and
// waits for its end. A thread empties standard output while this one reads standard error and
// sends signals on cue. With only one reader, the child could block on a full pipe while the test
// waited on the other. Both readers finish when the child's ends of the pipes close.
ChildResult RunChild(const ChildRun& run) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  const pid_t child = fork();
  if (child == 0) {
    // For kGone the child also gets the pipe, because the missing reader is arranged by closing
    // the reading ends in both processes.
    if (run.out == ChildRun::Out::kPipe || run.out == ChildRun::Out::kGone) {
      dup2(outPipe[1], STDOUT_FILENO);
    } else if (run.out == ChildRun::Out::kFull) {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, STDOUT_FILENO);
    } else {
      close(STDOUT_FILENO);
    }
    dup2(errPipe[1], STDERR_FILENO);
    // The child must drop its copies of the reading ends. Otherwise a pipe that no one should read
    // would still have a reader, the child itself, and writing to it would not fail.
    close(outPipe[0]);
    close(errPipe[0]);
    // Set after the fork, so only the child sees it and the test's own environment stays as it
    // was.
    if (run.signalAtStart) setenv("TW_SIGNAL_AT_START", "1", 1);
    std::vector<const char*> argv{TARNWELL_CONSOLE_CHILD};
    for (const auto& a : run.args) argv.push_back(a.c_str());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    execv(TARNWELL_CONSOLE_CHILD, const_cast<char* const*>(argv.data()));
    // Reached only when execv failed. _exit leaves without the exit handlers copied from the test
    // process, and 127 is the shell's code for a command that was not found.
    _exit(127);
  }
  // The test must give up its writing ends, or the reads below would never see the end of the
  // streams after the child has exited.
  close(outPipe[1]);
  close(errPipe[1]);
  if (run.closeErrReader) close(errPipe[0]);
  if (run.out == ChildRun::Out::kGone) close(outPipe[0]);
  ChildResult result;
  // result.out belongs to this thread until the join below; the main thread touches only
  // result.err meanwhile. For kGone the reading end is already closed, so there is nothing to
  // read.
  std::thread outReader([&] {
    if (run.out == ChildRun::Out::kGone) return;
    char buffer[4096];
    for (ssize_t n; (n = read(outPipe[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<size_t>(n));
  });
  if (!run.closeErrReader) {
    char buffer[256];
    int sent = 0;
    // Each read may both extend the text and trigger a signal. Reading goes on after the last
    // signal, so that the child's closing messages are collected too.
    for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;) {
      result.err.append(buffer, static_cast<size_t>(n));
      // Once the signals asked for have been sent, the cue stays in the text and would match again
      // at every read; the count stops that.
      if (run.signalWhen == nullptr || sent == run.signals) continue;
      // A further signal once the first one was taken: signals do not queue.
      const char* cue = sent == 0 ? run.signalWhen : "stopping";
      if (result.err.find(cue) != std::string::npos) {
        kill(child, SIGINT);
        ++sent;
      }
    }
    close(errPipe[0]);
  }
  // The thread must have ended before its descriptor is closed and before result.out is used.
  outReader.join();
  // For kGone this end was closed above. By now its number could belong to another open file, so
  // it must not be closed twice.
  if (run.out != ChildRun::Out::kGone) close(outPipe[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A file that is missing counts as a test failure and gives a null value, so that the parser does
// not throw on an empty stream.
json ReadDocument(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  return in.good() ? json::parse(in) : json();
}

// Ctrl-C in the middle of the GPU stage: it stops after its slice, says so
// at once, and the results are written marked as stopped; exit 130.
TEST(ConsoleSignal, DuringTheGpuStage) {
  const std::string path = ::testing::TempDir() + "interrupted.json";
  // A document left by an earlier test run would otherwise pass for this one's.
  std::remove(path.c_str());
  // The child's GPU stage has 50 slices, so each is 2% and the signal comes early in the stage,
  // with most slices still to run.
  const ChildResult r = RunChild({{"--run", "--json", path}, ChildRun::Out::kPipe, false, false, "GPU: running 4%"});
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("stopping after the slice in progress"), std::string::npos) << r.err;
  // The child prints this after RunConsole has returned, so it shows that a stop still unwinds
  // normally and gives back all driver objects.
  EXPECT_NE(r.err.find("objects left: 0"), std::string::npos) << r.err;
  const json doc = ReadDocument(path);
  EXPECT_TRUE(doc["stopped"].get<bool>());
  ASSERT_FALSE(doc["gpu"]["stoppedAfterSlice"].is_null());
  EXPECT_LT(doc["gpu"]["stoppedAfterSlice"].get<int>(), 49);
  // A slice that was never timed stays 0, so the last one must be 0 after an early stop.
  EXPECT_EQ(doc["gpu"]["slicesMs"][49], 0);
  EXPECT_NE(r.out.find("GPU M"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" (stopped)\nCPU "), std::string::npos) << r.out;
}

// --repeat: whole runs one after another, each a process of its own (each
// reports its driver's objects, as the one that made the set does), kept
// as one set and compared as one; a stop during a run ends that run and
// starts no other.
TEST(ConsoleSet, RunsRepeatedInFreshProcesses) {
  std::string home = ::testing::TempDir() + "set-XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  // Three GPU slices a run instead of 50, which keeps this test of many runs short.
  setenv("TW_SHORT", "1", 1);
  // A failed ASSERT returns from the test early; the destructor still takes the variables away, so
  // later tests do not inherit them.
  struct Unset {
    ~Unset() {
      unsetenv("XDG_DATA_HOME");
      unsetenv("TW_SHORT");
    }
  } unset;
  const std::string path = home + "/set.json";
  // The child that was started makes the set and starts one more process for each run. With
  // --repeat the file holds an array of documents, not a single one.
  ChildResult r = RunChild({{"--run", "--repeat", "3", "--keep", "--json", path}});
  ASSERT_EQ(r.status, 0) << r.err;
  const json docs = ReadDocument(path);
  ASSERT_TRUE(docs.is_array());
  ASSERT_EQ(docs.size(), 3u);
  // The runs of a set share one set id and count their index from 1, so entry 0 has index 1 of 3.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(docs[i]["schemaVersion"], 5);
    EXPECT_EQ(docs[i]["repetition"]["set"], docs[0]["repetition"]["set"]);
    EXPECT_EQ(docs[i]["repetition"]["index"], i + 1);
    EXPECT_EQ(docs[i]["repetition"]["of"], 3);
  }
  size_t processes = 0;
  for (size_t at = 0; (at = r.err.find("objects left: 0", at)) != std::string::npos; ++at) ++processes;
  // Three runs and the process that started them each print the line once, which makes 4.
  EXPECT_EQ(processes, 4u) << r.err;
  EXPECT_NE(r.err.find("Run 2 of 3, GPU: running"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kept as run 3 in"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Run 3 of 3: GPU M"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Set of 3: GPU M"), std::string::npos) << r.out;
  r = RunChild({{"--compare", "1", "3"}});
  // Two runs of the same set are repetitions of one measurement, so comparing them is refused as a
  // wrong request.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("runs 1 and 3 are of one set"), std::string::npos) << r.err;

  // Against the kept set: every line says how many runs each side holds;
  // these short runs keep too few slices to judge.
  r = RunChild({{"--run", "--repeat", "2", "--baseline", "2", "--fail-if-slower", "5"}});
  // Naming run 2 as the baseline brings in its whole set, runs 1 to 3. The scores are equal, yet
  // the code is 4 and not 0: a stage that cannot be judged must not pass the gate.
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.out.find("This set ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(") against runs 1\u20133 ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nGPU: this set M625000 vs runs 1\u20133 M625000 (2 runs vs 3), +0.0% ("), std::string::npos)
      << r.out;

  const std::string stopped = home + "/stopped.json";
  // The cue appears only once the second run is under way, so the first is complete and the third
  // has not begun.
  r = RunChild({{"--run", "--repeat", "3", "--json", stopped}, ChildRun::Out::kPipe, false, false,
                "Run 2 of 3, GPU: running"});
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.err.find("Run 3 of 3"), std::string::npos) << r.err;
  const json partial = ReadDocument(stopped);
  // Both begun runs are written, the complete one and the stopped one. The summary line then
  // speaks of a set of 2, although 3 were asked for.
  ASSERT_EQ(partial.size(), 2u);
  EXPECT_FALSE(partial[0]["stopped"].get<bool>());
  EXPECT_TRUE(partial[1]["stopped"].get<bool>());
  EXPECT_NE(r.out.find("Run 2 of 3: GPU M"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" (stopped)\nSet of 2: "), std::string::npos) << r.out;
  std::filesystem::remove_all(home);
}

TEST(ConsoleSignal, DuringTheCpuStage) {
  const std::string path = ::testing::TempDir() + "interrupted-cpu.json";
  std::remove(path.c_str());
  ChildRun run{{"--run", "--json", path}, ChildRun::Out::kPipe, false, false, "CPU: running"};
  // The child inherits this. With 3 GPU slices instead of 50 the CPU stage, where the signal is to
  // fall, comes quickly.
  setenv("TW_SHORT", "1", 1);
  const ChildResult r = RunChild(run);
  unsetenv("TW_SHORT");
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("once each worker has finished its slice"), std::string::npos) << r.err;
  const json doc = ReadDocument(path);
  EXPECT_TRUE(doc["stopped"].get<bool>());
  // The stop is recorded with the stage it reached. The GPU stage had finished its slices, so it
  // has no slice number of a stop, although the document as a whole says stopped.
  EXPECT_TRUE(doc["gpu"]["stoppedAfterSlice"].is_null()) << "the GPU stage had ended";
  EXPECT_NE(r.out.find("GPU M"), std::string::npos) << r.out;
  // The full text with the score is searched for, because the CPU line does carry the mark:
  // M625000 is the GPU score of the child's short stage.
  EXPECT_EQ(r.out.find("GPU M625000 (stopped)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" (stopped)\n"), std::string::npos) << r.out;
}

// Sent before anything ran: still a document, marked stopped; exit 143.
TEST(ConsoleSignal, AtStartUp) {
  const std::string path = ::testing::TempDir() + "interrupted-start.json";
  std::remove(path.c_str());
  // The child raises SIGTERM, number 15, after its handlers are in place and before RunConsole is
  // called, so the run finds the request already made. The exit status is 128 + 15.
  const ChildResult r = RunChild({{"--run", "--json", path}, ChildRun::Out::kPipe, false, true});
  EXPECT_EQ(r.status, 143) << r.err;
  const json doc = ReadDocument(path);
  EXPECT_TRUE(doc["stopped"].get<bool>());
  // No slice was timed, so the stop is recorded as coming after 0 slices, which differs from the
  // null of a stage that was not stopped.
  EXPECT_EQ(doc["gpu"]["stoppedAfterSlice"], 0);
}

// Outside a run nothing is finished on a stop: a mode the stop reached ends
// at once with 128 + its number, having done nothing.
TEST(ConsoleSignal, EndsAnyOtherModeAtOnce) {
  // The signal is the same as in the test above, raised before the mode begins, so the status is
  // again 143; only the handling differs, as a list has no partial result worth writing.
  const ChildResult r = RunChild({{"--list"}, ChildRun::Out::kPipe, false, true});
  EXPECT_EQ(r.status, 143) << r.err;
  EXPECT_EQ(r.out, "") << "nothing listed";
}

// A second signal ends the process at once, with no document.
TEST(ConsoleSignal, TwiceEndsAtOnce) {
  const std::string path = ::testing::TempDir() + "interrupted-twice.json";
  std::remove(path.c_str());
  // The last number asks for two signals. RunChild holds the second back until the child has
  // printed that it is stopping, since two sent together could arrive as one.
  ChildRun run{{"--run", "--json", path}, ChildRun::Out::kPipe, false, false, "GPU: running 2%", 2};
  const ChildResult r = RunChild(run);
  EXPECT_EQ(r.status, 130) << r.err;
  // The child prints this line at the end of its main function. That it is missing shows the
  // process left without returning from the run.
  EXPECT_EQ(r.err.find("objects left"), std::string::npos) << r.err;
  EXPECT_FALSE(std::ifstream(path).good());
}

// Standard output full, closed or without a reader: said on standard error,
// exit 1; a document meant for it is set aside, not lost. A reader of
// standard error that goes away changes nothing.
TEST(ConsoleOutputs, TakenAway) {
  setenv("TW_SHORT", "1", 1);
  std::string home = ::testing::TempDir() + "outputs-data-XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  // The three ways in which standard output can fail: a write that finds no room, a descriptor
  // that is not open, and a pipe whose reader has gone.
  const std::pair<ChildRun::Out, const char*> outs[] = {
      {ChildRun::Out::kFull, "full"}, {ChildRun::Out::kClosed, "closed"}, {ChildRun::Out::kGone, "no reader"}};
  for (const auto& [out, name] : outs) {
    // With --json - the lost output is the document itself, which must be kept somewhere. Without
    // it only the score lines are lost, and an error message is enough.
    for (bool document : {true, false}) {
      SCOPED_TRACE(std::string(name) + (document ? " --json -" : ""));
      ChildRun run{{"--run"}, out};
      if (document) run.args = {"--run", "--json", "-"};
      const ChildResult r = RunChild(run);
      EXPECT_EQ(r.status, 1) << r.err;
      if (!document) {
        EXPECT_NE(r.err.find("tarnwell: could not write to standard output: "), std::string::npos) << r.err;
        continue;
      }
      const std::string said = "; the run's results are in ";
      const auto at = r.err.find(said);
      ASSERT_NE(at, std::string::npos) << r.err;
      EXPECT_NE(r.err.find("tarnwell: could not write the results to standard output: "), std::string::npos) << r.err;
      // Takes the path from the message: it starts after the fixed words and runs to the end of
      // that line.
      const std::string path = r.err.substr(at + said.size(), r.err.find('\n', at) - at - said.size());
      EXPECT_TRUE(path.starts_with(home + "/tarnwell/unkept-")) << path;
      // The default of true makes a document without the key fail here too.
      EXPECT_EQ(ReadDocument(path).value("stopped", true), false);
      std::filesystem::remove(path);
    }
  }
  unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(home);
  // The scores go to a working pipe, so losing the progress text must not change the exit code.
  // Death by SIGPIPE would show as -1 in place of 0.
  ChildRun run{{"--run"}, ChildRun::Out::kPipe, /*closeErrReader=*/true};
  const ChildResult r = RunChild(run);
  unsetenv("TW_SHORT");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("GPU M"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CPU M"), std::string::npos) << r.out;
}

// Runs kept on request: nothing is written without --keep; kept, a run's
// document comes back byte for byte; two runs compare stage by stage.
TEST_F(ConsoleTest, KeepShowCompareAndForget) {
  const std::string history = dataHome_ + "/tarnwell/history.sqlite";
  // The first run must leave no folder behind, so the history is made only when something is to be
  // kept.
  ASSERT_EQ(Console({"--run"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(dataHome_ + "/tarnwell")) << "a plain run keeps nothing";

  const std::string path = TempPath("kept.json");
  Outcome o = Console({"--run", "--keep", "--json", path});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("kept as run 1 in " + history), std::string::npos) << o.out;
  // A second run with one worker in place of twelve, as a counterpart that cannot be compared with
  // run 1.
  ASSERT_EQ(Console({"--run", "--keep", "--single-threaded"}).code, 0);

  o = Console({"--show", "1"});
  ASSERT_EQ(o.code, 0) << o.err;
  std::ifstream in(path);
  std::stringstream written;
  written << in.rdbuf();
  // The text is compared, not the parsed values, so the history must store the document as
  // written: a change in spacing or key order would fail.
  EXPECT_EQ(o.out, written.str()) << "the document exactly as the run wrote it";

  o = Console({"--history"});
  ASSERT_EQ(o.code, 0) << o.err;
  // Run 2 must be found earlier in the text than run 1. The spaces around the numbers match the id
  // column, so that a digit elsewhere in a line does not count.
  EXPECT_LT(o.out.find("   2  "), o.out.find("   1  ")) << "newest first:\n" << o.out;
  EXPECT_NE(o.out.find("CPU S"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("First GPU, driver Scripted driver"), std::string::npos) << o.out;
  o = Console({"--history", "--json"});
  const json list = json::parse(o.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 2);
  EXPECT_EQ(list[0]["singleThreaded"], true);
  EXPECT_EQ(list[1]["adapter"], "First GPU");

  // Twelve workers against one measure different things: no verdict.
  o = Console({"--compare", "1", "2"});
  // Asking for the comparison was valid, so the exit code is 0 although neither stage was
  // compared; the reason stands in the stage's own line.
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("\nGPU: not compared (1 run vs 1): single-threaded in run 2 against multi-threaded in run 1\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\nCPU: not compared (1 run vs 1): 1 worker in run 2 against 12 workers in run 1\n"),
            std::string::npos)
      << o.out;
  // A score after "CPU: " would mean that the stage was compared after all.
  EXPECT_EQ(o.out.find("CPU: M"), std::string::npos) << o.out;

  // At any size, as few as asked: the newest, or those since a time.
  o = Console({"--history", "--limit", "1", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(json::parse(o.out).size(), 1u);
  EXPECT_EQ(json::parse(o.out)[0]["id"], 2);
  o = Console({"--history", "--limit", "1"});
  EXPECT_EQ(o.out.find("   1  "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("   2  "), std::string::npos) << o.out;
  // A date without a time of day is accepted by --since.
  EXPECT_EQ(json::parse(Console({"--history", "--since", "2000-01-01", "--json"}).out).size(), 2u);
  // More than are kept is all of them.
  o = Console({"--history", "--limit", "1000000000", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(json::parse(o.out).size(), 2u);
  // A limit above the number of kept runs is fine, but twenty digits do not fit a 64-bit number
  // and are refused rather than cut.
  EXPECT_EQ(Console({"--history", "--limit", "99999999999999999999"}).code, 2);
  o = Console({"--history", "--since", "9999-01-01"});
  EXPECT_EQ(o.code, 0) << o.err;
  // Finding no run is not an error: the code is 0, standard output stays empty for scripts, and
  // the sentence goes to standard error.
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "No run has been kept since 9999-01-01.\n");

  // Each mode that takes an id gives the same hint, whether the id is unknown, not a number or
  // negative.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--show", "7"}, {"--show", "x"}, {"--compare", "1", "9"}, {"--forget", "-1"}}) {
    o = Console(bad);
    EXPECT_EQ(o.code, 2) << bad[0];
    EXPECT_NE(o.err.find("in the history; tarnwell --history lists the kept runs."), std::string::npos) << o.err;
  }
  o = Console({"--forget", "1"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Run 1 forgotten.\n");
  // A forgotten run behaves like one that never was: its id is now unknown.
  EXPECT_EQ(Console({"--show", "1"}).code, 2);
}

// One policy for every mode: 1 when the history cannot be used, 2 for an
// id it does not hold; a history that is not there holds no id.
TEST_F(ConsoleTest, ExitCodesOfTheHistoryModes) {
  const std::string history = dataHome_ + "/tarnwell/history.sqlite";
  const std::vector<std::vector<std::string>> modes = {
      {"--history"}, {"--show", "1"}, {"--forget", "1"}, {"--compare", "1", "2"}};
  // Listing an absent history succeeds with no lines, while a mode that names a run fails for want
  // of that run. None of them may create the file just by looking.
  for (const auto& args : modes) EXPECT_EQ(Console(args).code, args[0] == "--history" ? 0 : 2) << args[0];
  EXPECT_FALSE(std::filesystem::exists(dataHome_ + "/tarnwell")) << "looking made nothing";

  // A target that cannot be written is refused before any work, in every
  // mode that writes one: 2.
  ASSERT_EQ(Console({"--run", "--keep"}).code, 0);
  // Two kept runs, so that --compare 1 2 below has valid ids and only the target in the missing
  // folder can be the cause of the refusal.
  ASSERT_EQ(Console({"--run", "--keep"}).code, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--run", "--json", "/nonexistent/r.json"},
           {"--show", "1", "--json", "/nonexistent/r.json"},
           {"--compare", "1", "2", "--json", "/nonexistent/r.json"},
           {"--show", "1", "--plot", "/nonexistent/r.png"}}) {
    const Outcome o = Console(args);
    EXPECT_EQ(o.code, 2) << args[0] << ": " << o.err;
    EXPECT_NE(o.err.find("/nonexistent does not exist"), std::string::npos) << o.err;
  }
  // An unknown id is 2 also where the history can only be read.
  std::filesystem::permissions(history, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
  // Whether writing is really denied is asked of the system, because root may write in spite of
  // the permissions; the check would then not test a read-only history.
  if (access(history.c_str(), W_OK) != 0) {  // root writes anyway
    const Outcome o = Console({"--forget", "999"});
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_NE(o.err.find("there is no run 999"), std::string::npos) << o.err;
  }
  // The next step changes the history itself, so writing must be allowed again.
  std::filesystem::permissions(history, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  // A newer program's history: an unknown id is 2, a known one cannot be
  // forgotten, and the message says why.
  SQLite::Database(history, SQLite::OPEN_READWRITE).exec("PRAGMA user_version = 99");
  // The two refusals have the same code but different causes: run 999 is not there, while run 1 is
  // there in a file that this program may only read.
  EXPECT_EQ(Console({"--forget", "999"}).code, 2);
  const Outcome newer = Console({"--forget", "1"});
  EXPECT_EQ(newer.code, 2) << newer.err;
  EXPECT_NE(newer.err.find("was written by a newer Tarnwell"), std::string::npos) << newer.err;
}

// One rule for every mode: 2 when nothing was done, for what was asked or
// for a history that cannot serve it; 0 when done, a history with no run
// listing and drawing none.
TEST_F(ConsoleTest, ExitCodesByModeAndHistory) {
  const std::string history = dataHome_ + "/tarnwell/history.sqlite";
  const std::string good = TempPath("matrix.json");
  // Made before any history is prepared, so the same document serves each import below.
  ASSERT_EQ(Console({"--run", "--json", good}).code, 0);
  enum class State { kNone, kNewer, kDamaged };
  // Builds the history anew for every combination, because importing, keeping and forgetting
  // change it and would otherwise affect the next row. It returns nothing, as ASSERT needs, and a
  // failure there ends only this lambda.
  auto prepare = [&](State state) {
    std::filesystem::remove_all(dataHome_ + "/tarnwell");
    if (state == State::kNone) return;
    // The import gives run 1 and the kept run becomes run 2, the two ids that the rows use.
    ASSERT_EQ(Console({"--import", good}).code, 0);
    ASSERT_EQ(Console({"--run", "--keep"}).code, 0);
    // SQLite can hold changes in these side files; they belong to the database as it was and must
    // not be combined with the one altered below.
    for (const char* part : {"-wal", "-shm"}) std::filesystem::remove(history + part);
    // The version is stored in the database header. Raising it to 99 leaves the runs readable but
    // marks the file as made by a later program.
    if (state == State::kNewer) SQLite::Database(history, SQLite::OPEN_READWRITE).exec("PRAGMA user_version = 99");
    // Replaces the whole file with letters, so it no longer begins with the header that every
    // SQLite database has.
    if (state == State::kDamaged) std::ofstream(history) << std::string(8192, 'x');
  };
  // One command line and its expected exit code for each state of the history.
  struct Row {
    std::vector<std::string> args;
    int none, newer, damaged;
  };
  // The columns follow three rules. Without a history, modes that name a run give 2 and the others
  // 0. A newer one can be read, so showing and comparing work, but not changed, so forgetting,
  // importing and keeping are refused. A damaged one serves no mode.
  const Row rows[] = {
      {{"--history"}, 0, 0, 2},
      {{"--show", "1"}, 2, 0, 2},
      {{"--compare", "1", "2"}, 2, 0, 2},
      {{"--forget", "1"}, 2, 2, 2},
      {{"--import", good}, 0, 2, 2},
      {{"--run", "--keep"}, 0, 2, 2},
      {{"--run", "--baseline", "1"}, 2, 0, 2},
  };
  for (const Row& row : rows) {
    for (const auto& [state, name, code] : {std::tuple{State::kNone, "none", row.none},
                                            std::tuple{State::kNewer, "newer", row.newer},
                                            std::tuple{State::kDamaged, "damaged", row.damaged}}) {
      SCOPED_TRACE(row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : std::string()) + ", history " + name);
      prepare(state);
      // One driver serves all 21 combinations and its count only grows, so a refusal is shown by
      // an unchanged count and not by 0.
      const uint64_t before = driver.dispatches;
      const Outcome o = Console(row.args);
      EXPECT_EQ(o.code, code) << o.err;
      if (code == 2 && row.args[0] == "--run") {
        EXPECT_EQ(driver.dispatches, before) << "refused before the run";
      }
      // A user whose history cannot be read must be told so, and not be sent to a listing that
      // would fail in the same way.
      if (state == State::kDamaged) {
        EXPECT_NE(o.err.find("cannot be used"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("--history lists"), std::string::npos) << "no hint to list what cannot be read";
      }
    }
  }
  // The program itself draws the trend of no run as it lists none.
  prepare(State::kNone);
  const std::string picture = TempPath("matrix.png");
  // A picture from an earlier test run would satisfy the size check below.
  std::filesystem::remove(picture);
  // The program draws with Qt; the offscreen platform lets it do so on a machine without a
  // display.
  const std::string command = "XDG_DATA_HOME=" + dataHome_ + " QT_QPA_PLATFORM=offscreen " + TARNWELL_PROGRAM +
                              " --history --plot " + picture + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_GT(std::filesystem::file_size(picture), 0u);
}

// A refused file must neither create a history nor stop the import of the files named beside it.
TEST_F(ConsoleTest, ImportRefusesWhatIsNoResultsDocument) {
  const std::string good = TempPath("good.json");
  ASSERT_EQ(Console({"--run", "--json", good}).code, 0);
  const std::string bad = TempPath("bad.json");
  // Right up to a point: it has a version, a program and a time but no machine, and the message
  // must name that missing field.
  std::ofstream(bad) << "{\"schemaVersion\": 2, \"program\": {\"name\": \"Tarnwell\"}, \"time\": \"x\"}";
  // Alone, it is refused and nothing is made.
  Outcome o = Console({"--import", bad});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find(bad + " is not a Tarnwell results document: machine: is missing; it was not kept."),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(std::filesystem::exists(dataHome_ + "/tarnwell/history.sqlite")) << "nothing stored";
  // Beside good ones, each file is kept or refused on its own.
  o = Console({"--import", good, bad, good});
  EXPECT_EQ(o.code, 2);
  // The third file is the first one again. It finds its document already kept, which counts as
  // success, so only one of the three files is reported as not kept.
  EXPECT_EQ(o.out, good + ": kept as run 1\n" + good + ": already kept as run 1\n");
  EXPECT_NE(o.err.find(bad + " is not a Tarnwell results document: machine: is missing; it was not kept.\n"
                             "tarnwell: 1 of 3 files were not kept.\n"),
            std::string::npos)
      << o.err;
}

// Without a display the program says how to measure from the console, and
// exits as a window that could not open.
TEST(NoDisplay, SaysHowToMeasureFromTheConsole) {
  const std::string program = TARNWELL_PROGRAM;
  // The redirections work from left to right: standard error first goes to the pipe, then standard
  // output alone is thrown away. The echo adds the exit code to the text read, and the display
  // variables are taken out so that Qt finds no screen.
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + program + " 2>&1 >/dev/null; echo \"exit $?\"";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
  pclose(pipe);
  EXPECT_NE(said.find("no display can be opened here"), std::string::npos) << said;
  // The advice contains the path by which the program was started, so that it can be pasted into a
  // shell as it stands.
  EXPECT_NE(said.find("run " + program + " --run (" + program + " --list shows the adapters)"), std::string::npos)
      << said;
  EXPECT_NE(said.find("takes 10 to 30 minutes"), std::string::npos) << said;
  EXPECT_NE(said.find("exit 1"), std::string::npos) << said;
}

// What the schema or the slices refuse, --import refuses too, naming the
// field; what they take is kept. A judge written apart in Python (the
// published schema, then the figures recomputed from the slices) decides
// each document first, so the table is held to the schema and the formulas,
// not to the program's reading of them.
TEST_F(ConsoleTest, ImportHoldsToTheSchemaAndToArithmetic) {
  // Each case changes one valid document and must be judged alike by two independent programs,
  // except where the table says the judge does not check.
  const std::string good = TempPath("import-good.json");
  ASSERT_EQ(Console({"--run", "--json", good}).code, 0);
  std::ifstream in(good);
  const json base = json::parse(in);
  // One change to the valid document and both verdicts on it. The two can differ only in the case
  // of a time that is no date.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* field;  // named in the refusal; null: kept
    bool judgeRefuses;  // what the Python judge says (it checks no date-time here)
  };
  // The first case changes nothing: it shows that the document is acceptable to begin with, so
  // that the later refusals come from the change alone. Most refused cases fall into two kinds, a
  // value of the wrong form and a value of the right form that disagrees with the slices.
  const Case cases[] = {
      {"as written", [](json&) {}, nullptr, false},
      {"an extra top-level key", [](json& d) { d["extra"] = 1; }, "extra: is not allowed", true},
      {"a negative score", [](json& d) { d["cpu"]["score"] = -5; }, "cpu/score", true},
      {"a score as text", [](json& d) { d["gpu"]["score"] = "646"; }, "gpu/score", true},
      {"49 slices", [](json& d) { d["gpu"]["slicesMs"].erase(0); }, "gpu/slicesMs", true},
      {"a fractional slice", [](json& d) { d["gpu"]["slicesMs"][0] = 1.5; }, "gpu/slicesMs/0", true},
      {"13 workers", [](json& d) { d["cpu"]["workers"].push_back(d["cpu"]["workers"][0]); }, "cpu/workers", true},
      {"workers 3", [](json& d) { d["settings"]["workers"] = 3; }, "settings/workers", true},
      {"a version 9", [](json& d) { d["schemaVersion"] = 9; }, "schemaVersion", true},
      {"no machine", [](json& d) { d.erase("machine"); }, "machine: is missing", true},
      {"a lower-case hex id", [](json& d) { d["adapter"]["vendorId"] = "abc"; }, "adapter", true},
      {"time yesterday", [](json& d) { d["time"] = "yesterday"; }, "time: must be a date and time", false},
      {"a slice past 32 bits", [](json& d) { d["gpu"]["slicesMs"][3] = 4294967356ull; }, "gpu/slicesMs/3", true},
      {"a score its slices do not give", [](json& d) { d["gpu"]["score"] = 999999999.0; },
       "gpu/score: is not the score its slices give", true},
      {"5 series for 12 workers",
       [](json& d) {
         // Keeps workers 0 to 4 while the settings still say 12.
         auto& w = d["cpu"]["workers"];
         w.erase(w.begin() + 5, w.end());
       },
       "cpu/workers: holds 5 series for 12 workers", true},
      {"single-threaded with 12 workers", [](json& d) { d["settings"]["singleThreaded"] = true; },
       "settings/workers: 12 workers for a single-threaded run", true},
      {"a GPU score of null", [](json& d) { d["gpu"]["score"] = nullptr; }, "gpu/score: is not the score", true},
      {"a CPU score of null", [](json& d) { d["cpu"]["score"] = nullptr; }, "cpu/score: is not the score", true},
      {"a failed GPU stage without a score",
       [](json& d) {
         // With a failure named, the score, its interval and the interval's method may be null
         // together. In the cases above, without a failure, a null score is refused.
         d["gpu"]["failure"] = "The graphics device stopped responding.";
         d["gpu"]["score"] = nullptr;
         d["gpu"]["interval95"] = nullptr;
         d["gpu"]["intervalMethod"] = nullptr;
       },
       nullptr, false},
      {"a failed GPU stage's interval without a score",
       [](json& d) {
         d["gpu"]["failure"] = "The graphics device stopped responding.";
         d["gpu"]["score"] = nullptr;
         // The score is gone, so there is nothing that this interval could belong to.
         d["gpu"]["interval95"] = {1, 99999999};
       },
       "gpu/interval95: is not the interval", true},
      {"a failed GPU stage's rejected slices that are not there",
       [](json& d) {
         d["gpu"]["failure"] = "The graphics device stopped responding.";
         d["gpu"]["score"] = nullptr;
         d["gpu"]["interval95"] = nullptr;
         d["gpu"]["intervalMethod"] = nullptr;
         // The unchanged slices give one reject, the 100 ms of slice 7, so 40 contradicts them
         // even in a failed stage.
         d["conditions"]["gpu"]["rejected"] = 40;
       },
       "conditions/gpu/rejected", true},
      {"a slice written as 41.0", [](json& d) { d["gpu"]["slicesMs"][3] = d["gpu"]["slicesMs"][3].get<double>(); },
       nullptr, false},
      {"a time with an offset and a fraction", [](json& d) { d["time"] = "2026-12-18T23:30:00.25-05:00"; }, nullptr,
       false},
      {"a version 3 document that says how it resampled",
       [](json& d) {
         d["schemaVersion"] = 3;
         // This field is not part of version 3. It is removed so that the refusal falls on the
         // interval's method, which is the point of the case.
         for (const char* stage : {"gpu", "cpu"}) d["conditions"][stage].erase("ownWaitShare");
       },
       "gpu/intervalMethod: a document of a version before 4", true},
      {"a version 4 document with its threads' wait", [](json& d) { d["schemaVersion"] = 4; },
       "/ownWaitShare: is not allowed", true},
      {"one run of a set", [](json& d) { d["repetition"] = {{"set", "0123456789abcdef"}, {"index", 2}, {"of", 3}}; },
       nullptr, false},
      {"a set of 21", [](json& d) { d["repetition"] = {{"set", "0123456789abcdef"}, {"index", 2}, {"of", 21}}; },
       "repetition/of", true},
      {"a kept flag flipped", [](json& d) { d["gpu"]["kept"][7] = !d["gpu"]["kept"][7].get<bool>(); },
       "gpu/kept/7: the 3σ rule", true},
      {"a worker's robust mean moved",
       [](json& d) {
         auto& m = d["cpu"]["workers"][3]["robustMeanMs"];
         // One millisecond away from what this worker's slices give; the refusal must name the
         // worker by its index.
         m = m.get<double>() + 1.0;
       },
       "cpu/workers/3/robustMeanMs: is not the robust mean", true},
      {"the mean of means moved",
       [](json& d) { d["cpu"]["robustMeanMs"] = d["cpu"]["robustMeanMs"].get<double>() * 2; },
       "cpu/robustMeanMs: is not the mean", true},
      {"a reversed interval",
       [](json& d) {
         const double score = d["gpu"]["score"].get<double>();
         // With a score of 500000 this gives 505000 as the lower end and 495000 as the upper one.
         d["gpu"]["interval95"] = json::array({score * 1.01, score * 0.99});
       },
       "gpu/interval95: is not the interval its slices give", true},
      {"an interval far from the slices", [](json& d) { d["cpu"]["interval95"] = json::array({1.0, 2.0}); },
       "cpu/interval95: is not the interval its slices give", true},
      {"a reject not counted",
       [](json& d) {
         auto& r = d["conditions"]["cpu"]["rejected"];
         // One more than the slices give, the smallest miscount there can be.
         r = r.get<int>() + 1;
       },
       "conditions/cpu/rejected: the slices give", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so changes do not add up.
    json doc = base;
    c.change(doc);
    const std::string path = TempPath(("import-case-" + std::to_string(n++) + ".json").c_str());
    std::ofstream(path) << doc.dump(2);
    const std::string judge = std::string("/usr/bin/python3 ") + TARNWELL_SOURCE_DIR +
                              "/tests/validate_results.py --arithmetic " + TARNWELL_SOURCE_DIR +
                              "/docs/results.schema.json " + path + " >/dev/null 2>&1";
    // The script's verdict is its exit status, where anything but 0 is a refusal. It is checked
    // before the import, so a wrong expectation in the table shows up on its own.
    EXPECT_EQ(std::system(judge.c_str()) != 0, c.judgeRefuses) << "the Python judge's verdict on the document";
    const Outcome o = Console({"--import", path});
    if (c.field == nullptr) {
      EXPECT_EQ(o.code, 0) << o.err;
      EXPECT_NE(o.out.find("kept as run"), std::string::npos) << o.out;
    } else {
      // A refusal must both name the field and say that nothing was kept.
      EXPECT_EQ(o.code, 2) << o.err;
      EXPECT_NE(o.err.find(c.field), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("it was not kept"), std::string::npos) << o.err;
    }
  }
  // What no JSON value is: text after a NUL byte, a key given twice.
  const std::string text = base.dump(2);
  // These inputs are built as text, because a json value holds each key once and could not express
  // them.
  struct TextCase {
    std::string text;
    const char* said;
  };
  // The second text drops the opening brace of the document and puts a new one with its own time
  // in front, so that key occurs twice at the top level. The third doubles a key inside a nested
  // object, which must be named with its full path.
  const TextCase texts[] = {
      {text + std::string(1, '\0') + "garbage", "not JSON: a NUL byte at offset"},
      {"{\"time\": \"x\", " + text.substr(1), "time: the key is given twice"},
      {text.substr(0, text.find("\"onBattery\"")) + "\"onBattery\": true, " + text.substr(text.find("\"onBattery\"")),
       "conditions/onBattery: the key is given twice"},
  };
  for (const TextCase& t : texts) {
    SCOPED_TRACE(t.said);
    const std::string path = TempPath(("import-text-" + std::to_string(n++) + ".json").c_str());
    // Written in binary mode, with the string's length deciding the end, so the NUL byte and what
    // follows reach the file.
    std::ofstream(path, std::ios::binary) << t.text;
    const Outcome o = Console({"--import", path});
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_NE(o.err.find(t.said), std::string::npos) << o.err;
  }
}

// Times written with an offset are kept, listed, ordered and chosen by
// --since as the UTC instants they are; the document stays as it was given.
TEST_F(ConsoleTest, ImportedTimesAreUtcInstants) {
  const std::string good = TempPath("times.json");
  ASSERT_EQ(Console({"--run", "--json", good}).code, 0);
  std::ifstream in(good);
  json doc = json::parse(in);
  // The first time is 04:30 UTC on the 19th and so the latest, though its text begins with the
  // 18th. The third uses a lower-case t and z and a fraction of a second, and must be accepted
  // too.
  const std::pair<const char*, const char*> times[] = {
      {"2026-12-18T23:30:00-05:00", "a"}, {"2026-12-19T01:00:00Z", "b"}, {"2026-12-19t03:00:00.5z", "c"}};
  for (const auto& [time, name] : times) {
    doc["time"] = time;
    // Gives each document a machine of its own beside its time.
    doc["machine"]["cpuModel"] = name;
    const std::string path = TempPath((std::string("times-") + name + ".json").c_str());
    std::ofstream(path) << doc.dump(2);
    ASSERT_EQ(Console({"--import", path}).code, 0) << path;
  }
  Outcome o = Console({"--history", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  const json listed = json::parse(o.out);
  ASSERT_EQ(listed.size(), 3u);
  // Sorting by the text would put this run last. The next line shows that the listing drops the
  // fraction of a second.
  EXPECT_EQ(listed[0]["time"], "2026-12-19T04:30:00Z") << "newest first, by the instant";
  EXPECT_EQ(listed[1]["time"], "2026-12-19T03:00:00Z");
  EXPECT_EQ(listed[2]["time"], "2026-12-19T01:00:00Z");
  o = Console({"--history", "--since", "2026-12-19T02:00:00Z", "--json"});
  // After 02:00 UTC lie the instants 03:00 and 04:30; the run of 01:00 is left out.
  EXPECT_EQ(json::parse(o.out).size(), 2u) << o.out;
  o = Console({"--show", "1"});
  EXPECT_EQ(json::parse(o.out)["time"], "2026-12-18T23:30:00-05:00") << "the document as it was given";
}

// No input is read whole when it cannot be a document, and none aborts.
TEST_F(ConsoleTest, ImportRefusesUnboundedOrBrokenInputAndKeepsADocumentOnce) {
  const std::string good = TempPath("once.json");
  ASSERT_EQ(Console({"--run", "--json", good}).code, 0);
  const std::string big = TempPath("big.json");
  {
    std::ofstream out(big);
    // Blanks before an object are valid JSON, so the content is acceptable and only the size can
    // be the reason: 16777216 blanks and two more characters are just past 16 MB.
    out << std::string(16u << 20, ' ') << "{}";
  }
  const std::string overflow = TempPath("overflow.json");
  // The number is too large for a double, which the parser reports as an error; the program must
  // turn that into a refusal.
  std::ofstream(overflow) << "{\"schemaVersion\": 1e999}";
  struct Case {
    std::string file;
    const char* said;
  };
  // /dev/zero never ends, so an importer that read its input whole before looking at it would not
  // come back.
  const Case cases[] = {
      {"/dev/zero", "cannot read /dev/zero: it is not a regular file; it was not kept."},
      {::testing::TempDir(), "it is a folder; it was not kept."},
      {big, "it is larger than 16 MB; it was not kept."},
      {overflow, "not JSON"},
      {TempPath("missing.json"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Refused by what the file is, before reading it: the message says which.
    const Outcome o = Console({"--import", c.file});
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
  }
  // A good document still goes in after all these refusals and becomes run 1, so none of them used
  // up an id or left a run behind.
  Outcome o = Console({"--import", good});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find(": kept as run 1"), std::string::npos) << o.out;
  o = Console({"--import", good});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find(": already kept as run 1"), std::string::npos) << o.out;
  o = Console({"--history", "--json"});
  // The second import reported success without adding a run.
  EXPECT_EQ(json::parse(o.out).size(), 1u);
}

// A run asked to be kept is refused before it starts when the history cannot
// take it; when the history fails after the run, the document goes to a file
// that the message names.
TEST_F(ConsoleTest, ARunAskedToBeKeptIsNeverLost) {
  const std::string folder = dataHome_ + "/tarnwell";
  std::filesystem::create_directories(folder);
  // Content that is no SQLite database, in place before the program looks.
  std::ofstream(folder + "/history.sqlite") << std::string(8192, 'x');
  const Outcome o = Console({"--run", "--keep"});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("cannot keep the run: the run history"), std::string::npos) << o.err;
  EXPECT_EQ(driver.dispatches, 0u) << "refused before the run";
  EXPECT_EQ(o.out, "");

  // The history goes bad between the check and the keeping.
  RunSession session(folder + "/history.sqlite");
  // The damaged file is taken away so that the check just below finds that a history can be made.
  std::filesystem::remove(folder + "/history.sqlite");
  // The session is driven directly, in the order a run uses it: check, begin, finish, keep. That
  // lets the test damage the file between two of the steps, which a call of the console mode would
  // not allow.
  ASSERT_TRUE(session.CheckCanKeep().Done());
  session.Begin({});
  session.Finish();
  std::ofstream(folder + "/history.sqlite", std::ios::trunc) << std::string(8192, 'x');
  const Said said = session.KeepFinished();
  // 1 and 2 differ in meaning: the run was made and could not be stored, where a refusal means
  // that none was made.
  EXPECT_EQ(static_cast<int>(said.outcome), 1) << "failed, not refused";
  const std::string unkept = session.UnkeptPath(*session.Finished(), false);
  EXPECT_NE(said.message.find("; the run's results are in " + unkept), std::string::npos) << said.message;
  std::ifstream in(unkept);
  ASSERT_TRUE(in.good());
  // The start time identifies the run, so the file named in the message holds this one's document.
  EXPECT_EQ(json::parse(in)["time"], session.Finished()->time);
}

// Twenty programs importing at once into a history that does not exist yet:
// every run is kept, and one document is kept once, however many import it.
TEST_F(ConsoleTest, FiftyImportsAtOnceKeepEveryRunOnce) {
  // A single run supplies all the documents, since what is tested is the storing and not the
  // measuring.
  const std::string good = TempPath("concurrent.json");
  ASSERT_EQ(Console({"--run", "--json", good}).code, 0);
  std::ifstream in(good);
  json doc = json::parse(in);
  for (int i = 0; i < 50; ++i) {
    // Documents that differ, so that none is taken for another.
    doc["machine"]["cpuModel"] = "machine " + std::to_string(i);
    // Written once, before the rounds, and imported again in each of them.
    std::ofstream(TempPath(("concurrent-" + std::to_string(i) + ".json").c_str())) << doc.dump(2);
  }
  // Each round into a history that does not exist yet: the programs race
  // to make its file and its tables.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string home = dataHome_ + "/fifty";
    std::filesystem::remove_all(home);
    // The folder is passed in the command itself because the test's own variable points to another
    // history.
    std::string command = "cd " + ::testing::TempDir() + "; export XDG_DATA_HOME=" + home + "; ";
    for (int i = 0; i < 50; ++i) {
      const std::string path = TempPath(("concurrent-" + std::to_string(i) + ".json").c_str());
      // Every importer runs in the background and writes to a file of its own, so that their
      // messages cannot mix.
      command.append(TARNWELL_PROGRAM).append(" --import ").append(path).append(" > ").append(path).append(".out 2>&1 & ");
    }
    command += "wait";
    // A plain wait gives 0 whatever the importers returned, so this only shows that the shell ran.
    // Whether each import worked is read from its output below.
    ASSERT_EQ(std::system(("bash -c '" + command + "'").c_str()), 0);
    for (int i = 0; i < 50; ++i) {
      std::ifstream said(TempPath(("concurrent-" + std::to_string(i) + ".json.out").c_str()));
      const std::string line((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
      EXPECT_NE(line.find(": kept as run "), std::string::npos) << line;
    }
    // Console runs in this process, so the variable is switched to the shared history for one call
    // and then set back.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    const Outcome o = Console({"--history", "--json"});
    setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(json::parse(o.out).size(), 50u);
  }

  // One document, laid out differently by each importer, into a new history.
  const std::string home = dataHome_ + "/once";
  // The importers' timing differs from round to round, so repeating gives a collision more chances
  // to occur.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::string same = "cd " + ::testing::TempDir() + "; export XDG_DATA_HOME=" + home + "; ";
    for (int i = 0; i < 20; ++i) {
      const std::string path = TempPath(("same-" + std::to_string(i) + ".json").c_str());
      // An indent of 0, 1 or 2 gives files with different bytes and the same content, so the
      // program must recognise a document by what it says.
      std::ofstream(path) << doc.dump(i % 3);
      same.append(TARNWELL_PROGRAM).append(" --import ").append(path).append(" > ").append(path).append(".out 2>&1 & ");
    }
    same += "wait";
    ASSERT_EQ(std::system(("bash -c '" + same + "'").c_str()), 0);
    int kept = 0;
    for (int i = 0; i < 20; ++i) {
      std::ifstream said(TempPath(("same-" + std::to_string(i) + ".json.out").c_str()));
      const std::string line((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
      // Matches both answers, "kept as run 1" and "already kept as run 1"; either way the importer
      // names the one stored run.
      EXPECT_TRUE(line.ends_with("kept as run 1\n")) << line;
      // The colon before "kept" leaves out the answer "already kept", so this counts only the
      // importer that stored the document.
      if (line.find(": kept as run 1") != std::string::npos) ++kept;
    }
    EXPECT_EQ(kept, 1) << "one importer keeps it; the others find it kept";
  }
}

// A named pipe is written only with a program reading it: refused before
// the run without one; with one, the reader found then gets the document.
TEST_F(ConsoleTest, APipeNeedsAReaderAndGetsTheDocument) {
  const std::string fifo = TempPath("results.fifo");
  // mkfifo fails when the name already exists, for example from an earlier test run.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Outcome o = Console({"--run", "--json", fifo});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("no program is reading " + fifo), std::string::npos) << o.err;
  EXPECT_EQ(driver.dispatches, 0u) << "refused before the run";

  // Opened without blocking: a plain open for reading would wait for a writer, and none exists
  // until the run below starts.
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string got;
  // Reads while the run is going on, so that a document larger than the pipe's buffer does not
  // hold up the writer.
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        // A read of 0 means that no program has the pipe open for writing. Before the first byte
        // the document has not come yet, so the thread waits; after it the document is complete.
        // An error, such as no data yet from an open writer, also leads to a short wait.
        got.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 && !got.empty()) {
        break;  // the writer is done
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  o = Console({"--run", "--json", fifo});
  // got belongs to the thread until this point and is parsed only afterwards.
  reader.join();
  close(fd);
  std::remove(fifo.c_str());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(json::parse(got)["schemaVersion"], 5);
}

// --metrics writes what Prometheus's own checker takes, from a run and from
// a kept one, with labels escaped however the adapter is named.
TEST_F(ConsoleTest, MetricsAreWhatPrometheusReads) {
  const std::string path = TempPath("run.prom");
  Outcome o = Console({"--run", "--keep", "--metrics", path});
  ASSERT_EQ(o.code, 0) << o.err;
  auto read = [](const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Runs Prometheus's promtool, which must be on the path; 0 means that it accepted the file.
  auto promtool = [](const std::string& file) { return std::system(("promtool check metrics < " + file).c_str()); };
  const std::string run = read(path);
  // Only the beginnings of the lines are compared, because the values of the CPU stage differ from
  // run to run.
  for (const char* expected :
       {"# TYPE tarnwell_score gauge\n", "tarnwell_score{stage=\"gpu\",mode=\"M\",adapter=\"",
        "tarnwell_score{stage=\"cpu\",mode=\"M\"", "tarnwell_slice_robust_mean_seconds{stage=\"gpu\"",
        "tarnwell_run_start_timestamp_seconds{mode=\"M\"", "tarnwell_run_stopped{mode=\"M\""}) {
    EXPECT_NE(run.find(expected), std::string::npos) << expected << " in\n" << run;
  }
  EXPECT_EQ(promtool(path), 0) << run;
  // The leading newline finds the sample itself, as the comment lines that also hold the metric's
  // name begin with a hash sign.
  const size_t stopped = run.find("\ntarnwell_run_stopped{");
  ASSERT_NE(stopped, std::string::npos) << run;
  // From the end of that line it goes back 4 characters and takes 5, the value with the space
  // before it and the newline after it.
  EXPECT_EQ(run.substr(run.find('\n', stopped + 1) - 4, 5), " 0.0\n") << "a run that went to its end";

  const Outcome shown = Console({"--show", "1"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  json doc = json::parse(shown.out);
  doc["adapter"]["name"] = "Odd \"GPU\" \\ one";
  const std::string odd = TempPath("odd.json");
  std::ofstream(odd) << doc.dump(2);
  ASSERT_EQ(Console({"--import", odd}).code, 0);
  const std::string kept = TempPath("kept.prom");
  // The imported document became run 2. With --metrics alone, --show writes the metrics file and
  // prints nothing.
  o = Console({"--show", "2", "--metrics", kept});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "") << "the document goes out only where --json says";
  const std::string text = read(kept);
  EXPECT_NE(text.find("adapter=\"Odd \\\"GPU\\\" \\\\ one\""), std::string::npos) << text;
  EXPECT_EQ(promtool(kept), 0) << text;

  // Metrics describe one run, so a listing cannot give them; and their target is checked like that
  // of a document.
  EXPECT_EQ(Console({"--history", "--metrics", kept}).code, 2);
  EXPECT_EQ(Console({"--show", "1", "--metrics", "/nonexistent/m.prom"}).code, 2);
  // Never over the history itself, whatever writes there.
  const std::string history = dataHome_ + "/tarnwell/history.sqlite";
  // Both ways of writing a kept run and the writing of a new one are aimed at the database file.
  // Each must notice that the target is the history before opening it for writing.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--show", "1", "--metrics", history},
                                               std::vector<std::string>{"--show", "1", "--json", history},
                                               std::vector<std::string>{"--run", "--keep", "--json", history}}) {
    o = Console(args);
    EXPECT_EQ(o.code, 2) << args.back();
    EXPECT_NE(o.err.find("which would be lost"), std::string::npos) << o.err;
  }
  o = Console({"--history", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(json::parse(o.out).size(), 2u) << "every kept run is still there";
}

// --history --plot draws the kept runs over time, and names the versions
// where the driver changed; --limit bounds the picture as it bounds the list.
TEST_F(ConsoleTest, TheTrendNamesADriverChange) {
  // The trend is drawn from two runs with chosen dates and driver versions, made by editing one
  // real document, so the picture does not depend on when the test runs.
  const std::string first = TempPath("trend-1.json");
  ASSERT_EQ(Console({"--run", "--json", first}).code, 0);
  std::ifstream in(first);
  json doc = json::parse(in);
  doc["time"] = "2026-12-10T09:00:00Z";
  std::ofstream(first) << doc.dump(2);
  doc["time"] = "2026-12-16T09:00:00Z";
  // The first document keeps the scripted driver's version, 1.2.3, so the two runs differ in it
  // and the picture has one change to mark.
  doc["adapter"]["driver"]["version"] = "9.8.7";
  const std::string second = TempPath("trend-2.json");
  std::ofstream(second) << doc.dump(2);
  ASSERT_EQ(Console({"--import", first, second}).code, 0);
  const std::string svg = TempPath("trend.svg");
  const std::string program = TARNWELL_PROGRAM;
  auto read = [](const std::string& file) {
    std::ifstream text(file);
    return std::string(std::istreambuf_iterator<char>(text), {});
  };
  const std::string driverName = doc["adapter"]["driver"]["name"].get<std::string>();
  // The picture comes from the program itself, which finds the imported runs through the inherited
  // XDG_DATA_HOME.
  ASSERT_EQ(std::system((program + " --history --plot " + svg + " --plot-size 900x700").c_str()), 0);
  std::string picture = read(svg);
  EXPECT_NE(picture.find(driverName + " 1.2.3 → 9.8.7"), std::string::npos) << "the change, with both versions";
  EXPECT_NE(picture.find("2 kept runs"), std::string::npos);
  // The first number given to --plot-size.
  EXPECT_NE(picture.find("width=\"900px\""), std::string::npos);
  ASSERT_EQ(std::system((program + " --history --limit 1 --plot " + svg).c_str()), 0);
  picture = read(svg);
  // The title shows local time, so the expected text is made with the same function and holds in
  // any time zone. A single run is named in the singular.
  EXPECT_NE(picture.find("1 kept run, " + platform::LocalTimeText("2026-12-16T09:00:00Z") + ";"), std::string::npos)
      << "the newest";
  EXPECT_EQ(picture.find("→"), std::string::npos) << "one run has no change to mark";
}

// A document whose slices were changed, with every figure made from them
// made again, as a run with those slices would have written it.
json Rederived(json doc) {
  auto seriesOf = [](const json& s) {
    TimingSeries t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = s["slicesMs"][i].get<uint32_t>();
    return t;
  };
  // Follows the document's own rule: a figure that is not finite is written as null.
  auto number = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
  // Works for both stages. The parts are the objects that hold a series: the workers for the CPU
  // stage, and for the GPU stage the stage object itself, so there the kept flags and the mean
  // land directly in it.
  auto stage = [&](json& out, json& conditions, std::vector<json*> parts, bool gpu) {
    std::vector<TimingSeries> series;
    for (json* p : parts) series.push_back(seriesOf(*p));
    // The kept flags, the means, the interval and the conditions all come from this one basis, so
    // they cannot disagree with one another.
    const ScoreBasis basis = BasisOf(series);
    for (size_t i = 0; i < parts.size(); ++i) {
      (*parts[i])["kept"] = basis.kept[i];
      (*parts[i])["robustMeanMs"] = number(basis.robustMeans[i]);
    }
    // The CPU stage has a mean over its workers besides the mean of each. For the GPU stage the
    // loop above has already written the only one.
    if (!gpu) out["robustMeanMs"] = number(basis.robustMean);
    out["score"] = number(gpu ? GpuScore(series[0]) : CpuScore(series));
    const auto interval = gpu ? GpuScoreInterval(basis) : CpuScoreInterval(basis);
    out["interval95"] = interval ? json::array({interval->low, interval->high}) : json(nullptr);
    out["intervalMethod"] = IntervalMethodJson(basis, interval.has_value());
    StageConditions c;
    TakeSlices(basis, &c);
    conditions["rejected"] = c.rejected;
    conditions["slicesCv"] = c.slicesCv ? json(*c.slicesCv) : json(nullptr);
  };
  stage(doc["gpu"], doc["conditions"]["gpu"], {&doc["gpu"]}, true);
  // Pointers into the document's own array, valid because no worker is added or removed while they
  // are in use.
  std::vector<json*> workers;
  for (json& w : doc["cpu"]["workers"]) workers.push_back(&w);
  stage(doc["cpu"], doc["conditions"]["cpu"], workers, false);
  return doc;
}

// The regression gate on sets of runs: a set whose GPU slices all take 25%
// longer is 20% slower and fails a 5% gate; a set that differs only in its
// times passes; a stage that measured something else, or ran on a busy
// machine, or one run against one, cannot pass silently.
TEST_F(ConsoleTest, TheRegressionGate) {
  const std::string path = TempPath("gate-a.json");
  ASSERT_EQ(Console({"--run", "--json", path}).code, 0);
  std::ifstream in(path);
  json a = json::parse(in);
  // A whole CPU stage, steady, on a quiet machine, so that it can be judged;
  // none of the warnings the scripted run met on this machine.
  a["conditions"]["gpu"]["otherCpuShare"] = a["conditions"]["cpu"]["otherCpuShare"] = 0.0;
  a["conditions"]["gpu"]["ownWaitShare"] = a["conditions"]["cpu"]["ownWaitShare"] = 0.0;
  // Throttling would add a doubt about both scores, so it is recorded as unknown.
  a["conditions"]["throttleEvents"] = nullptr;
  a["warnings"] = json::array();
  int k = 0;
  for (json& w : a["cpu"]["workers"]) {
    // The times run through 14, 16, 18, 15 and 17 ms. Fifty slices are ten full rounds, so every
    // worker has a mean of exactly 16, with some spread but nothing far out.
    for (json& ms : w["slicesMs"]) ms = 14 + (k++ * 7) % 5;
  }
  a = Rederived(a);
  json slower = a;
  // 20 ms becomes 25 and the long slice 125, which is still dropped. The score falls from 500000
  // to 400000, that is by 20%.
  for (json& ms : slower["gpu"]["slicesMs"]) ms = ms.get<uint32_t>() * 5 / 4;
  slower = Rederived(slower);
  json oneWorker = a;
  oneWorker["settings"]["workers"] = 1;
  oneWorker["settings"]["singleThreaded"] = true;
  // Only worker 0 stays, to agree with the settings. The figures must then be made again, as they
  // were taken over twelve workers.
  oneWorker["cpu"]["workers"].erase(oneWorker["cpu"]["workers"].begin() + 1, oneWorker["cpu"]["workers"].end());
  oneWorker = Rederived(oneWorker);
  json busy = a;
  // The slices stay the same, so the scores do too; only the doubt about the CPU stage is new, and
  // no figure has to be made again.
  busy["conditions"]["cpu"]["ownWaitShare"] = 0.48;
  // Kept as sets of three, one set a configuration (runs 1–3, 4–6, 7–9,
  // 10–12, 13–15), then two runs made alone (16, 17).
  int n = 0, hour = 0;
  // Stores one more copy an hour after the previous one, so the order of time is the order of ids.
  // The index follows from the hour: the first three copies get 1, 2 and 3 and the fourth starts
  // again at 1, which holds as long as each set has exactly three runs.
  auto keep = [&](json doc, const char* set) {
    char time[32];
    std::snprintf(time, sizeof time, "2026-12-16T%02d:00:00Z", hour++);
    doc["time"] = time;
    if (set != nullptr) doc["repetition"] = {{"set", set}, {"index", 1 + (hour - 1) % 3}, {"of", 3}};
    const std::string file = TempPath(("gate-" + std::to_string(n++) + ".json").c_str());
    std::ofstream(file) << doc.dump(2);
    ASSERT_EQ(Console({"--import", file}).code, 0) << file;
  };
  // The third set has the same content as the first and differs only in time and set id, so the
  // two must compare as equal.
  for (const auto& [doc, set] : {std::pair{&a, "000000000000000a"}, {&slower, "000000000000000b"},
                                 {&a, "000000000000000c"}, {&oneWorker, "000000000000000d"},
                                 {&busy, "000000000000000e"}}) {
    for (int i = 0; i < 3; ++i) keep(*doc, set);
  }
  keep(a, nullptr);
  // Kept without a set, so these two count as runs made alone.
  keep(slower, nullptr);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* said;  // on standard error, or null
  };
  // The codes are 0 for passed, 3 for slower than the limit, 4 for a stage that could not be
  // judged and 2 for a refused request. An id stands for its whole set, so 3 against 5 compares
  // runs 1 to 3 with 4 to 6. There 20% slower passes, as the limit is 25, and the faster side
  // passes even a limit of 0.
  const Case cases[] = {
      {{"--compare", "1", "4", "--fail-if-slower", "5"}, 3,
       "tarnwell: GPU is 20.0% slower in runs 4\u20136 than in runs 1\u20133 (95%: 18.5% to 21.4% slower), more "
       "than 5%."},
      {{"--compare", "3", "5", "--fail-if-slower", "25"}, 0, nullptr},
      {{"--compare", "1", "4"}, 0, nullptr},
      {{"--compare", "1", "7", "--fail-if-slower", "5"}, 0, nullptr},
      {{"--compare", "4", "1", "--fail-if-slower", "0"}, 0, nullptr},
      // One run made alone against a set: judged by where one more run of
      // the set would fall.
      {{"--compare", "1", "17", "--fail-if-slower", "5"}, 3, "GPU is 20.0% slower in run 17 than in runs 1\u20133"},
      {{"--compare", "1", "10", "--fail-if-slower", "5"}, 4,
       "tarnwell: GPU was not compared (single-threaded against multi-threaded), so the gate cannot pass it."},
      {{"--compare", "1", "14", "--fail-if-slower", "5"}, 4,
       "tarnwell: CPU was not judged (the machine was busy during run 13 (its threads waited for a processor 48% "
       "of their time)), so the gate cannot pass it."},
      // Two runs alone say nothing of how much runs differ, however far
      // apart their scores are.
      {{"--compare", "16", "17", "--fail-if-slower", "5"}, 4,
       "tarnwell: GPU was not judged (one run each, so how much runs differ here is unknown; `--repeat 3` gives a "
       "verdict), so the gate cannot pass it."},
      {{"--compare", "1", "2"}, 2, "runs 1 and 2 are of one set"},
      {{"--compare", "1", "99", "--fail-if-slower", "5"}, 2, "there is no run 99"},
      {{"--compare", "1", "2", "--fail-if-slower", "-1"}, 2, "takes a percentage"},
      {{"--history", "--fail-if-slower", "5"}, 2, "--fail-if-slower goes with --compare or --run --baseline."},
      // The scripted run's CPU stage times a few slices a worker.
      {{"--run", "--baseline", "1", "--fail-if-slower", "5"}, 4, "), so the gate cannot pass it."},
      {{"--run", "--baseline", "99"}, 2, "--baseline: there is no run 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    // Only the rows with --run can raise this count; the others work from kept runs.
    const uint64_t before = driver.dispatches;
    const Outcome o = Console(c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    if (c.said != nullptr) {
      EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    } else {
      // A comparison that passes, or that was made without a gate, must not print any of the
      // gate's sentences.
      EXPECT_EQ(o.err.find("slower in"), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find("gate"), std::string::npos) << o.err;
    }
    if (c.args[0] == "--run" && c.code == 2) {
      EXPECT_EQ(driver.dispatches, before) << "refused before the run";
    }
  }
  // Every line says how many runs each side holds, and how much they moved.
  Outcome o = Console({"--compare", "1", "7"});
  EXPECT_NE(o.out.find("Runs 7\u20139 ("), std::string::npos) << o.out;
  // Identical scores still get a range of 2% to either side, although the spread measured between
  // runs is 0.0% in both sets. The percentages use the real minus sign.
  EXPECT_NE(o.out.find("\nGPU: runs 7\u20139 M500000 vs runs 1\u20133 M500000 (3 runs vs 3), +0.0% (\u22122.0% to "
                       "+2.0%), within noise; run-to-run spread 0.0% in runs 7\u20139, 0.0% in runs 1\u20133\n"),
            std::string::npos)
      << o.out;
  o = Console({"--compare", "16", "17"});
  // The difference is shown even when it is not judged, so the reader sees the number together
  // with the reason why it decides nothing.
  EXPECT_NE(o.out.find("\nGPU: run 17 M400000 vs run 16 M500000 (1 run vs 1), \u221220.0%, not judged: one run each"),
            std::string::npos)
      << o.out;

  // As a document, held to its published schema.
  const std::string compared = TempPath("gate-comparison.json");
  o = Console({"--compare", "1", "4", "--fail-if-slower", "5", "--json", compared});
  // A failed gate does not keep the document from being written; the code is both returned and
  // recorded in it.
  EXPECT_EQ(o.code, 3);
  std::ifstream cin(compared);
  const json doc = json::parse(cin);
  EXPECT_EQ(doc["a"]["ids"], json::array({1, 2, 3}));
  EXPECT_EQ(doc["b"]["set"], "000000000000000b");
  EXPECT_EQ(doc["stages"]["gpu"]["runsB"], 3);
  // The later side is measured against the earlier one: 400000 is 20% below 500000, hence the
  // negative number.
  EXPECT_NEAR(doc["stages"]["gpu"]["percent"].get<double>(), -20.0, 1e-9);
  EXPECT_EQ(doc["stages"]["gpu"]["verdict"], "slower");
  EXPECT_EQ(doc["exitStatus"], 3);
  const std::string validate = std::string("/usr/bin/python3 ") + TARNWELL_SOURCE_DIR + "/tests/validate_results.py " +
                               TARNWELL_SOURCE_DIR + "/docs/comparison.schema.json " + compared;
  // The schema is applied by a Python script, so the document is not checked by the code that
  // wrote it.
  EXPECT_EQ(std::system(validate.c_str()), 0);
  const Outcome toStdout = Console({"--compare", "1", "10", "--json", "-"});
  // Without --fail-if-slower a stage that was not compared is only reported, so the code is 0
  // where the gate above gave 4.
  EXPECT_EQ(toStdout.code, 0);
  const json notCompared = json::parse(toStdout.out);
  EXPECT_FALSE(notCompared["stages"]["cpu"]["compared"].get<bool>());
  EXPECT_EQ(notCompared["stages"]["cpu"]["reason"], "1 worker against 12 workers");
}

}  // namespace
