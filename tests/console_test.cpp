// The console mode on the scripted driver: options, the document, and a stop
// by signal in a child process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/adapter_catalogue.h"
#include "app/benchmark_sequence.h"
#include "app/console.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "tests/support/scripted_driver.h"

namespace {

using nlohmann::json;

// Slice k of the GPU stage takes 20 ms, but slice 7 takes 100: the clip
// drops it. The clock is read twice a slice.
int32_t g_gpuNow = 0;
int g_gpuReadings = 0;
int32_t GpuClock() {
  const int slice = g_gpuReadings++ / 2;
  const bool end = g_gpuReadings % 2 == 0;
  if (end) g_gpuNow += slice == 7 ? 100 : 20;
  return g_gpuNow;
}


struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_StopRequested = 0;
    g_gpuNow = 0;
    g_gpuReadings = 0;
    driver.adapters = {{u"First GPU"}, {u"Second GPU"}};
    driver.recordContext = false;
    g_GpuRunCounts = {50, 1, 1, GpuClock};
    g_CpuRunCounts = {4, 1, 5};
  }
  void TearDown() override {
    g_GpuRunCounts = {};
    g_CpuRunCounts = {};
    g_StopRequested = 0;
    g_SelectedAdapter = 0;
    EXPECT_EQ(driver.Live(), 0);
  }

  Outcome Console(std::vector<std::string> args) {
    args.insert(args.begin(), "tarnwell");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = RunConsole(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), out, err);
    return {code, out.str(), err.str()};
  }

  std::string TempPath(const char* name) { return ::testing::TempDir() + name; }

  platform::ScriptedDriver driver;
};

TEST_F(ConsoleTest, OptionsExitCodesAndMessages) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* inOut;  // expected in standard output, or null
    const char* inErr;  // expected in standard error, or null
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: tarnwell", nullptr},
      {{"--version"}, 0, "tarnwell 0.1.5.1", nullptr},
      {{"--list"}, 0, "1: Second GPU", nullptr},
      {{"--run"}, 0, "GPU M", nullptr},
      {{"--run", "--adapter", "1", "--single-threaded"}, 0, "CPU S", nullptr},
      {{"--bogus"}, 2, nullptr, "--bogus"},
      {{"-reverse"}, 2, nullptr, "-reverse"},
      {{"--run", "--adapter", "7"}, 2, nullptr, "there is no adapter in slot 7"},
      {{"--run", "--adapter", "-1"}, 2, nullptr, "--adapter"},
      {{"--run", "--adapter"}, 2, nullptr, "--adapter"},
      {{"--run", "--json"}, 2, nullptr, "--json needs a file name"},
      {{"--run", "--json", "/nonexistent/folder/results.json"}, 2, nullptr, "cannot write the results to"},
      {{"--list", "--run"}, 2, nullptr, "excludes"},
      {{"--list", "--adapter", "0"}, 2, nullptr, "go with --run"},
      {{"--adapter", "1"}, 2, nullptr, "say --list or --run"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    SetUp();
    const Outcome o = Console(c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    if (c.inOut) {
      EXPECT_NE(o.out.find(c.inOut), std::string::npos) << o.out;
    }
    if (c.inErr) {
      EXPECT_NE(o.err.find(c.inErr), std::string::npos) << o.err;
    }
    if (c.code == 2) {
      EXPECT_NE(o.err.find("Usage: tarnwell"), std::string::npos) << "a usage error shows the usage";
      EXPECT_EQ(o.out, "");
    }
  }
}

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
  if (const char* dir = std::getenv("TARNWELL_SAMPLE_DIR")) {
    std::ifstream in(path);
    std::ofstream(std::string(dir) + "/" + name) << in.rdbuf();
  }
}

TEST_F(ConsoleTest, DocumentHoldsWhatMeasureComputes) {
  const std::string path = TempPath("results.json");
  const Outcome o = Console({"--run", "--json", path});
  ASSERT_EQ(o.code, 0) << o.err;
  KeepSample(path, "complete.json");
  std::ifstream in(path);
  const json doc = json::parse(in);
  EXPECT_EQ(doc["schemaVersion"], 1);
  EXPECT_EQ(doc["settings"]["workers"], 12);
  EXPECT_EQ(doc["adapter"]["name"], "First GPU");
  EXPECT_FALSE(doc["stopped"].get<bool>());

  TimingSeries gpu{};
  for (size_t i = 0; i < 50; ++i) gpu[i] = doc["gpu"]["slicesMs"][i].get<uint32_t>();
  EXPECT_EQ(gpu[7], 100u);
  EXPECT_EQ(gpu[8], 20u);
  KeptSamples kept{};
  EXPECT_EQ(doc["gpu"]["robustMeanMs"].get<double>(), RobustMean(gpu, &kept));
  EXPECT_EQ(doc["gpu"]["robustMeanMs"].get<double>(), 20.0);
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(doc["gpu"]["kept"][i].get<bool>(), kept[i]) << i;
  EXPECT_FALSE(kept[7]);
  EXPECT_EQ(doc["gpu"]["score"].get<double>(), GpuScore(gpu));
  EXPECT_TRUE(doc["gpu"]["failure"].is_null());
  EXPECT_TRUE(doc["gpu"]["stoppedAfterSlice"].is_null());

  std::vector<TimingSeries> cpu;
  for (const auto& w : doc["cpu"]["workers"]) {
    TimingSeries s{};
    for (size_t i = 0; i < 50; ++i) s[i] = w["slicesMs"][i].get<uint32_t>();
    if (std::isfinite(RobustMean(s))) {
      EXPECT_EQ(w["robustMeanMs"].get<double>(), RobustMean(s));
    }
    cpu.push_back(s);
  }
  ASSERT_EQ(cpu.size(), 12u);
  const double score = CpuScore(cpu);
  if (std::isfinite(score)) {
    EXPECT_EQ(doc["cpu"]["score"].get<double>(), score);
    EXPECT_NE(o.out.find("CPU M" + std::to_string(static_cast<int32_t>(score))), std::string::npos) << o.out;
  } else {
    EXPECT_TRUE(doc["cpu"]["score"].is_null());
  }
}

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
  const json doc = json::parse(o.out);  // nothing else on standard output
  EXPECT_EQ(doc["program"]["name"], "Tarnwell");
}

// Ctrl-C in the middle of a run: the stage stops after its slice, the
// results are written marked as stopped, everything is released, exit 130.
TEST(ConsoleSignal, InterruptStopsAfterTheSliceAndWritesTheResults) {
  const std::string path = ::testing::TempDir() + "interrupted.json";
  std::remove(path.c_str());
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(errPipe[1], STDERR_FILENO);
    close(errPipe[0]);
    execl(TARNWELL_CONSOLE_CHILD, TARNWELL_CONSOLE_CHILD, "--run", "--json", path.c_str(), nullptr);
    _exit(127);
  }
  close(errPipe[1]);
  // Once the GPU stage is under way, interrupt it.
  std::string err;
  char buffer[256];
  bool signalled = false;
  for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;) {
    err.append(buffer, static_cast<size_t>(n));
    if (!signalled && err.find("GPU: running 4%") != std::string::npos) {
      kill(child, SIGINT);
      signalled = true;
    }
  }
  close(errPipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(signalled) << err;
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 130) << err;
  EXPECT_NE(err.find("objects left: 0"), std::string::npos) << err;
  std::ifstream in(path);
  ASSERT_TRUE(in.good());
  const json doc = json::parse(in);
  EXPECT_TRUE(doc["stopped"].get<bool>());
  ASSERT_FALSE(doc["gpu"]["stoppedAfterSlice"].is_null());
  EXPECT_LT(doc["gpu"]["stoppedAfterSlice"].get<int>(), 49);
  EXPECT_EQ(doc["gpu"]["slicesMs"][49], 0);
}

}  // namespace
