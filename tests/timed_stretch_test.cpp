// What lies between the two clock readings of a slice: exactly the timed
// launches (GPU) or kernel calls (CPU), and no call on the window. With the
// default counts, the launches on a thread of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "adapters/adapter_catalogue.h"
#include "measure/benchmark_sequence.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "res/resource.h"
#include "measure/conditions.h"
#include "platform/system/machine_state.h"
#include "tests/support/scripted_driver.h"
#include "tests/support/program_state.h"
#include "tests/support/stage_runs.h"

namespace {

struct Reading {
  uint64_t issued;      // launches or kernel calls so far, on the reading thread
  size_t windowCalls;   // calls on the window so far
  size_t machineReads = 0;  // files of /proc and /sys read so far
};

// The machine's files, counted as the front end's probe reads them.
class CountingFiles final : public platform::SystemFiles {
 public:
  std::optional<std::string> Read(const std::string& path) const override {
    ++reads;
    return platform::MachineFiles().Read(path);
  }
  std::vector<std::string> List(const std::string& folder) const override {
    ++reads;
    return platform::MachineFiles().List(folder);
  }
  mutable std::atomic<size_t> reads{0};
};
CountingFiles g_files;

// A window that reads the machine at each note, as the front ends' probes
// do for a run's record.
struct RecordingWindow : FakeWindow {
  ConditionsProbe probe{g_files};
  std::optional<platform::ProcessorTimes> started, scored;
  void Note(const RunNote& n) override {
    FakeWindow::Note(n);
    const auto times = probe.TimesFor(n);
    if (std::holds_alternative<StageStarted>(n)) started = times;
    if (std::holds_alternative<ScoreMade>(n)) scored = times;
  }
};

// The GPU stage's clock, with what it sees at each reading.
platform::ScriptedDriver* g_driver = nullptr;
FakeWindow* g_window = nullptr;
std::vector<Reading> g_gpuReadings;
int32_t g_gpuNow = 0;
int32_t GpuClock() {
  g_gpuReadings.push_back({g_driver->dispatches, g_window->log.size() + g_window->notes.size(), g_files.reads.load()});
  return g_gpuNow += 16;
}

TEST(TimedStretch, GpuSliceHoldsExactlyItsTimedLaunches) {
  ScopedProgramState programState;
  platform::ScriptedDriver driver;
  driver.adapters = {{u"Scripted GPU"}};
  driver.recordContext = false;
  FakeAdapterWindow adapters;
  BuildAdapterCatalogue(adapters);
  RecordingWindow w;
  g_driver = &driver;
  g_window = &w;
  g_gpuReadings.clear();
  GpuRunSeams counts;
  EXPECT_EQ(counts.slices, 50);
  EXPECT_EQ(counts.warmupLaunches, 10);
  EXPECT_EQ(counts.timedGroupsOf8 * 8, 80000);
  counts.clock = GpuClock;
  const TimingSeries series = RunGpuStage(w, counts);

  ASSERT_EQ(g_gpuReadings.size(), 100u);
  for (size_t k = 0; k < 50; ++k) {
    SCOPED_TRACE(k);
    const Reading& start = g_gpuReadings[2 * k];
    const Reading& end = g_gpuReadings[2 * k + 1];
    EXPECT_EQ(start.issued, k * 80010 + 10) << "ten untimed launches before the first reading";
    EXPECT_EQ(end.issued - start.issued, 80000u);
    EXPECT_EQ(end.windowCalls, start.windowCalls) << "a window call inside the timed stretch";
    EXPECT_EQ(end.machineReads, start.machineReads) << "the machine read inside the timed stretch";
    EXPECT_EQ(series[k], 16u);
  }
  EXPECT_EQ(driver.dispatches, 50u * 80010u);
  // Each slice on the timing thread, the final wait and the teardown.
  EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "offthread"), 52);
  EXPECT_GT(g_files.reads.load(), 0u) << "the conditions were read, between the slices";
  ASSERT_TRUE(w.started && w.scored) << "read as the stage started and as its score was made";
  EXPECT_TRUE(platform::OtherProcessorShare(*w.started, *w.scored).has_value());
  ReleaseAdapterCatalogue();
}

// The CPU workers' clock and kernel: each worker counts its own calls.
thread_local uint64_t t_calls = 0;
std::mutex g_cpuMutex;
std::vector<std::vector<Reading>> g_cpuReadings;  // one list per worker thread
thread_local std::vector<Reading>* t_readings = nullptr;
std::atomic<size_t> g_windowCalls{0};

void CountingKernel(Float2* const*, Float2**) { ++t_calls; }

int32_t CpuClock() {
  if (t_readings == nullptr) {
    std::lock_guard lock(g_cpuMutex);
    t_readings = &g_cpuReadings.emplace_back();
  }
  t_readings->push_back({t_calls, g_windowCalls.load()});
  return static_cast<int32_t>(t_readings->size() * 10);
}

std::mutex g_progressMutex;
std::vector<std::vector<int32_t>> g_progress;  // by worker, after each slice
std::vector<TimingSeries> g_samples;
void AfterSlice(const CpuWorkerRecord& record, int slice) {
  thread_local size_t me = SIZE_MAX;
  std::lock_guard lock(g_progressMutex);
  if (me == SIZE_MAX) {
    me = g_progress.size();
    g_progress.emplace_back();
    g_samples.emplace_back();
  }
  g_progress[me].push_back(record.progress.load());
  g_samples[me] = record.samples;
  EXPECT_EQ(static_cast<int>(g_progress[me].size()) - 1, slice);
}

TEST(TimedStretch, CpuSliceHoldsExactlyItsTimedCalls) {
  ScopedProgramState programState;
  g_cpuReadings.reserve(16);
  // Counts window calls as they come, from whichever thread.
  struct CountingWindow : FakeWindow {
    void SetWindowText(int c, std::u16string_view t) override {
      ++g_windowCalls;
      EXPECT_EQ(std::this_thread::get_id(), ui);
      FakeWindow::SetWindowText(c, t);
    }
    void SetPos(int c, int p) override {
      ++g_windowCalls;
      EXPECT_EQ(std::this_thread::get_id(), ui);
      FakeWindow::SetPos(c, p);
    }
    void Note(const RunNote& n) override {
      ++g_windowCalls;
      EXPECT_EQ(std::this_thread::get_id(), ui);
      FakeWindow::Note(n);
    }
    std::thread::id ui = std::this_thread::get_id();
  } w;
  CpuRunSeams counts;
  EXPECT_EQ(counts.slices, 50);
  EXPECT_EQ(counts.warmupCalls, 10);
  EXPECT_EQ(counts.timedGroupsOf8 * 8, 8000);
  counts.clock = CpuClock;
  counts.kernel = CountingKernel;
  counts.afterSlice = AfterSlice;
  RunCpuStage(kMultiThreadedWorkers, w, counts);

  ASSERT_EQ(g_cpuReadings.size(), 12u);
  for (const auto& readings : g_cpuReadings) {
    ASSERT_EQ(readings.size(), 100u);
    for (size_t k = 0; k < 50; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(readings[2 * k].issued, k * 8010 + 10);
      EXPECT_EQ(readings[2 * k + 1].issued - readings[2 * k].issued, 8000u);
    }
  }
  ASSERT_EQ(g_progress.size(), 12u);
  for (const auto& progress : g_progress) {
    ASSERT_EQ(progress.size(), 50u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(progress[static_cast<size_t>(k)], 2 * k);
  }
  // Once every worker has ended: 100 each, so the last poll shows 100%.
  EXPECT_EQ(w.positions.back(), 50);
  EXPECT_EQ(platform::Narrow(w.statusTexts.back()), "CPU: running 100%");
  const double score = CpuScore(g_samples);
  EXPECT_EQ(w.Text(IDC_CPU_SCORE), "M" + std::to_string(static_cast<int32_t>(score)));
}

}  // namespace
