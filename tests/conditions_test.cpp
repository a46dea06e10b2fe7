// How far a score can be trusted: machine readings from /proc and /sys,
// the conditions made of them, and the warnings.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "record/run_record.h"
#include "gpu/gpu_run.h"
#include "measure/conditions.h"
#include "platform/system/machine_state.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_driver.h"
#include "tests/support/stage_runs.h"

#include "tests/support/param_names.h"

namespace {

// /proc and /sys as a table.
class TableFiles final : public platform::SystemFiles {
 public:
  std::map<std::string, std::string> files;
  std::optional<std::string> Read(const std::string& path) const override {
    const auto it = files.find(path);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::vector<std::string> List(const std::string& folder) const override {
    std::vector<std::string> names;
    const std::string prefix = folder + "/";
    for (const auto& [path, text] : files) {
      if (path.rfind(prefix, 0) != 0) continue;
      const std::string name = path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size());
      if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names;
  }
};

TEST(MachineState, ReadFromTables) {
  TableFiles t;
  t.files["/proc/stat"] = "cpu  100 0 50 800 50 0 0 0 0 0\ncpu0 50 0 25 400 25 0 0 0 0 0\n";
  t.files["/proc/self/stat"] = "4242 (tarn well) R 1 2 3 4 5 6 7 8 9 10 30 10 0 0\n";
  const platform::ProcessorTimes before = platform::ReadProcessorTimes(t);
  ASSERT_TRUE(before.valid);
  EXPECT_EQ(before.total, 1000u);
  EXPECT_EQ(before.idle, 850u);
  EXPECT_EQ(before.self, 40u);
  // 1000 ticks later: 400 idle, 300 ours, so 300 others'.
  t.files["/proc/stat"] = "cpu  500 0 250 1050 200 0 0 0 0 0\n";
  t.files["/proc/self/stat"] = "4242 (tarn well) R 1 2 3 4 5 6 7 8 9 10 280 60 0 0\n";
  EXPECT_DOUBLE_EQ(*platform::OtherProcessorShare(before, platform::ReadProcessorTimes(t)), 0.3);
  EXPECT_FALSE(platform::OtherProcessorShare(before, platform::ProcessorTimes{}).has_value());

  // Held to one processor of two, only that one's time counts: the other
  // processor's load cannot slow this program.
  t.files["/proc/stat"] = "cpu  100 0 100 800 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0\ncpu1 50 0 50 400 0 0 0 0\n";
  t.files["/proc/self/status"] = "Name:\ttarnwell\nCpus_allowed:\t1\nCpus_allowed_list:\t0\n";
  t.files["/proc/self/stat"] = "4242 (tarn well) R 1 2 3 4 5 6 7 8 9 10 0 0 0 0\n";
  const platform::ProcessorTimes held = platform::ReadProcessorTimes(t);
  EXPECT_EQ(held.total, 500u);
  t.files["/proc/stat"] = "cpu  100 0 1100 800 0 0 0 0\ncpu0 50 0 450 400 0 0 0 0\ncpu1 50 0 650 400 0 0 0 0\n";
  t.files["/proc/self/stat"] = "4242 (tarn well) R 1 2 3 4 5 6 7 8 9 10 100 0 0 0\n";
  EXPECT_DOUBLE_EQ(*platform::OtherProcessorShare(held, platform::ReadProcessorTimes(t)), 0.75);
  // All of them allowed, or a list that cannot be read: the whole machine.
  for (const char* list : {"0-1", "0-3,x"}) {
    t.files["/proc/self/status"] = std::string("Cpus_allowed_list:\t") + list + "\n";
    EXPECT_EQ(platform::ReadProcessorTimes(t).total, 2000u) << list;
  }
  t.files.erase("/proc/self/status");

  const std::string freq = "/sys/devices/system/cpu/cpu0/cpufreq/";
  t.files[freq + "scaling_governor"] = "powersave\n";
  t.files[freq + "scaling_min_freq"] = "800000\n";
  t.files[freq + "scaling_max_freq"] = "4200000\n";
  t.files["/sys/class/power_supply/AC/type"] = "Mains\n";
  t.files["/sys/class/power_supply/AC/online"] = "0\n";
  t.files["/sys/devices/system/cpu/cpu0/thermal_throttle/core_throttle_count"] = "3\n";
  t.files["/sys/devices/system/cpu/cpu1/thermal_throttle/core_throttle_count"] = "4\n";
  t.files["/sys/devices/system/cpu/cpu0/thermal_throttle/package_throttle_count"] = "1\n";
  const platform::PowerState p = platform::ReadPowerState(t);
  EXPECT_EQ(p.governor, "powersave");
  EXPECT_EQ(p.minMHz, 800u);
  EXPECT_EQ(p.maxMHz, 4200u);
  EXPECT_TRUE(p.onBattery);
  EXPECT_EQ(p.throttleEvents, 8u);
  // Nothing said: nothing assumed.
  const platform::PowerState none = platform::ReadPowerState(TableFiles{});
  EXPECT_EQ(none.governor, "");
  EXPECT_FALSE(none.onBattery);
  EXPECT_FALSE(none.throttleEvents.has_value());
}

// Our own threads' run-queue wait, from their schedstat files: what others
// took from us, not what our own threads' number makes them wait for one
// another.
TEST(MachineState, OwnThreadsWait) {
  TableFiles t;
  t.files["/proc/self/task/10/schedstat"] = "1000 200 5\n";
  t.files["/proc/self/task/11/schedstat"] = "3000 800 9\n";
  const platform::ProcessorTimes read = platform::ReadProcessorTimes(t);
  ASSERT_TRUE(read.threadsValid);
  EXPECT_EQ(read.threadsRunNs, 4000u);
  EXPECT_EQ(read.threadsWaitNs, 1000u);
  EXPECT_FALSE(platform::ReadProcessorTimes(TableFiles{}).threadsValid);

  struct Case {
    const char* name;
    uint64_t run, wait, wall;  // over the stretch, in ns
    uint32_t processors;
    double share;
  };
  const Case cases[] = {
      // A thread that mostly sleeps, and wakes to find the processor taken.
      {"quiet sleeper", 100, 1, 1000, 2, 1.0 / 101.0},
      {"sleeper beside a busy program", 100, 100, 1000, 1, 0.5},
      // Twelve workers on two processors, alone: they had both throughout.
      {"twelve on two, alone", 2000, 10000, 1000, 2, 0.0},
      // The same beside two busy programs: they had 12/14 of them.
      {"twelve on two, beside two", 1714, 10286, 1000, 2, (2000.0 - 1714.0) / 2000.0},
      {"one worker on fifteen", 1000, 20, 1020, 15, 20.0 / 1020.0},
      {"nothing ran", 0, 0, 1000, 2, -1.0},
  };
  for (const Case& c : cases) {
    platform::ProcessorTimes before, after;
    before.threadsValid = after.threadsValid = true;
    after.threadsRunNs = c.run;
    after.threadsWaitNs = c.wait;
    after.wallNs = c.wall;
    after.processors = c.processors;
    const auto share = platform::OwnWaitShare(before, after);
    if (c.share < 0) {
      EXPECT_FALSE(share.has_value()) << c.name;
    } else {
      ASSERT_TRUE(share.has_value()) << c.name;
      EXPECT_NEAR(*share, c.share, 1e-9) << c.name;
    }
  }
  EXPECT_FALSE(platform::OwnWaitShare(platform::ProcessorTimes{}, read).has_value());
}

struct WarningCase {
  const char* name;
  RunConditions conditions;
  std::vector<std::string> warnings;
};

StageConditions Quiet() { return {0.02, 0.01, 0, 50}; }

class ConditionWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ConditionWarnings, OneSentenceForEachDoubt) { EXPECT_EQ(Warnings(GetParam().conditions), GetParam().warnings); }

INSTANTIATE_TEST_SUITE_P(
    Table, ConditionWarnings,
    ::testing::Values(
        WarningCase{"quiet", {Quiet(), {0.05, 0.02, 3, 600}, "performance", 800, 4200, false, 0}, {}},
        WarningCase{"busy during the GPU stage",
                    {{0.45, 0.01, 0, 50}, Quiet(), "", 0, 0, false, std::nullopt},
                    {"Other programs used 45% of the processor during the GPU stage; the GPU score is likely low."}},
        // Where our own threads' wait was read, it alone says busy: a
        // shared machine's other programs need not slow us.
        WarningCase{"our threads kept waiting",
                    {{0.02, 0.01, 0, 50, 0.48}, Quiet(), "", 0, 0, false, std::nullopt},
                    {"The GPU stage's threads waited for a processor 48% of their time; the GPU score is likely low."}},
        // One busy program beside a CPU stage that fills the cores: it
        // waited 8.7% and lost 3 to 9%; a quiet GPU stage waits about 4%.
        WarningCase{"a CPU stage sharing its cores",
                    {Quiet(), {0.09, 0.01, 0, 600, 0.087}, "", 0, 0, false, std::nullopt},
                    {"The CPU stage's threads waited for a processor 9% of their time; the CPU score is likely low."}},
        WarningCase{"a quiet GPU stage's own threads",
                    {{0.0, 0.01, 0, 50, 0.043}, Quiet(), "", 0, 0, false, std::nullopt}, {}},
        WarningCase{"others busy on processors we did not need",
                    {Quiet(), {0.75, 0.01, 0, 600, 0.01}, "", 0, 0, false, std::nullopt}, {}},
        WarningCase{"noisy CPU slices",
                    {Quiet(), {0.0, 0.14, 0, 600}, "", 0, 0, false, std::nullopt},
                    {"The CPU stage's kept slices varied by 14%; the CPU score is uncertain."}},
        WarningCase{"many rejected",
                    {{0.0, 0.01, 7, 50}, {0.0, 0.01, 60, 600}, "", 0, 0, false, std::nullopt},
                    {"The GPU stage rejected 7 of 50 slices as outliers; the GPU score is uncertain."}},
        WarningCase{"powersave",
                    {Quiet(), Quiet(), "powersave", 400, 1200, false, std::nullopt},
                    {"The processor's frequency governor was powersave; both scores are likely low."}},
        WarningCase{"battery",
                    {Quiet(), Quiet(), "schedutil", 0, 0, true, std::nullopt},
                    {"The machine ran on battery; both scores are likely low."}},
        WarningCase{"throttling",
                    {Quiet(), Quiet(), "", 0, 0, false, 1},
                    {"The processor was throttled for heat 1 time during the run; both scores are likely low."}}),
    [](const auto& row) { return ParamName(row.param.name); });

TEST(Conditions, SlicesSpreadAndRejects) {
  TimingSeries s{};
  for (size_t i = 0; i < 20; ++i) s[i] = i % 2 == 0 ? 18 : 22;
  s[5] = 100;  // rejected by the clip
  StageConditions c;
  TakeSlices(BasisOf({&s, 1}), &c);
  EXPECT_EQ(c.timed, 20);
  EXPECT_EQ(c.rejected, 1);
  ASSERT_TRUE(c.slicesCv.has_value());
  EXPECT_NEAR(*c.slicesCv, 2.0 / 19.9, 0.01);
}

// A stage that made no score (it failed, or never began) is warned about
// nothing: there is no score to be low or uncertain.
TEST(Conditions, NoWarningForAScoreThereIsNot) {
  RunRecord record;
  StageConditions busy;
  busy.ownWaitShare = 0.3;
  record.conditions.gpu = busy;
  record.conditions.cpu = busy;
  record.conditions.onBattery = true;
  record.gpu.failures.push_back("The graphics device stopped working during the benchmark.");
  record.gpu.warnings.push_back("The result buffer could not be made; the GPU score times launches that write nothing.");
  EXPECT_EQ(record.Warnings(), std::vector<std::string>{}) << "neither stage scored";
  EXPECT_EQ(record.WarningsOf(Stage::kGpu), std::vector<std::string>{});
  record.cpu.score = ScoreMade{Stage::kCpu, 4000.0, u"M4000", {}};
  const std::vector<std::string> cpuOnly = {
      "The CPU stage's threads waited for a processor 30% of their time; the CPU score is likely low.",
      "The machine ran on battery; both scores are likely low."};
  EXPECT_EQ(record.Warnings(), cpuOnly);
  EXPECT_EQ(record.WarningsOf(Stage::kCpu), cpuOnly);
  EXPECT_EQ(record.WarningsOf(Stage::kGpu), std::vector<std::string>{});
}

// Another program busy beside a short real stage shows in what the stage's
// own threads waited for a processor, read from the real /proc, and in
// other programs' share: both held to one processor, so that the figures
// are the same on a machine of any size.
TEST(Conditions, ABusyProgramBesideTheStage) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const int here = sched_getcpu();
  ASSERT_GE(here, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  struct Restore {
    cpu_set_t mask;
    ~Restore() { sched_setaffinity(0, sizeof mask, &mask); }
  } restore{before};

  platform::ScriptedDriver driver;
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  driver.onDispatch = [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
  FakeAdapterWindow adapters;
  BuildAdapterCatalogue(adapters);
  g_SelectedAdapter = 0;
  const pid_t busy = fork();
  ASSERT_GE(busy, 0);
  if (busy == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the test, however it ends
    std::atomic<uint64_t> spin{0};
    for (;;) spin.fetch_add(1, std::memory_order_relaxed);
  }
  struct Reap {
    pid_t child;
    explicit Reap(pid_t c) : child(c) {}
    ~Reap() {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  };
  std::optional<Reap> reap(std::in_place, busy);
  const ConditionsProbe probe;
  RunRecord record = RunRecord::Begin({.power = probe.Power()});
  struct Recording : FakeWindow {
    RunRecord* record = nullptr;
    const ConditionsProbe* probe = nullptr;
    void Note(const RunNote& n) override {
      FakeWindow::Note(n);
      record->Take(n, probe->TimesFor(n));
    }
  } w;
  w.record = &record;
  w.probe = &probe;
  RunGpuStage(w, {6, 1, 2, SteppingClock});  // about a second
  reap.reset();
  record.Finish(probe.Power());
  ReleaseAdapterCatalogue();
  ASSERT_TRUE(record.conditions.gpu.otherCpuShare.has_value());
  std::printf("another program's share beside the stage: %.2f\n", *record.conditions.gpu.otherCpuShare);
  // The stage sleeps through its dispatches: the busy program has most of
  // the one processor.
  EXPECT_GT(*record.conditions.gpu.otherCpuShare, 0.5);
  // Each time the stage wakes, the busy program holds the processor: its
  // threads wait about half their time.
  ASSERT_TRUE(record.conditions.gpu.ownWaitShare.has_value());
  std::printf("the stage's threads waiting: %.2f\n", *record.conditions.gpu.ownWaitShare);
  EXPECT_GT(*record.conditions.gpu.ownWaitShare, kBusyWait);
  const auto warnings = record.Warnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_TRUE(warnings[0].starts_with("The GPU stage's threads waited for a processor ")) << warnings[0];
}

}  // namespace
