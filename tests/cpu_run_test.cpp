// The CPU stage with real worker threads and small slice counts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "measure/benchmark_sequence.h"
#include "cpu/cpu_workers.h"
#include "tests/support/stage_runs.h"
#include "res/resource.h"
#include "tests/support/program_state.h"

namespace {

// "M123" or "S123" with the given letter.
bool IsScore(const std::string& text, char letter) {
  return text.size() > 1 && text[0] == letter &&
         text.find_first_not_of("0123456789", 1) == std::string::npos;
}

class CpuRunTest : public ::testing::Test {
 protected:
  ScopedProgramState programState_;

  void TearDown() override {
    release_ = true;
    for (auto& t : threads_) t.join();
  }

  // Starts joinable threads held until the run's first drain, so the first
  // poll sees every worker at 0; `failAt` refuses one worker's thread.
  ThreadStarter Starter(int failAt = -1) {
    return [this, failAt](std::function<void()> body) {
      if (started_++ == failAt) return false;
      threads_.emplace_back([this, body = std::move(body)] {
        while (!release_.load()) std::this_thread::yield();
        body();
      });
      return true;
    };
  }

  void ReleaseAtFirstDrain() {
    w.onDrain = [this] { release_ = true; };
  }

  // Every poll shows the same average in the status line and the bar.
  void ExpectPollsConsistent() {
    const std::string prefix = "CPU: running ";
    std::vector<int> averages;
    for (const auto& t : w.statusTexts) {
      const std::string s = platform::Narrow(t);
      if (s.size() > prefix.size() && s.back() == '%') averages.push_back(std::stoi(s.substr(prefix.size())));
    }
    ASSERT_EQ(averages.size() + 1, w.positions.size());  // the first SetPos is the reset to 0
    for (size_t i = 0; i < averages.size(); ++i) {
      EXPECT_EQ(w.positions[i + 1], averages[i] * 50 / 100);
      if (i > 0) {
        EXPECT_GE(averages[i], averages[i - 1]);
      }
    }
  }

  // Every sample the score rests on was noted once, as a slice of its
  // worker, and nothing else was.
  void ExpectSliceNotesMatchTheScore(size_t workers) {
    const auto series = w.ScoreSeries(Stage::kCpu);
    ASSERT_TRUE(series.has_value());
    ASSERT_EQ(series->size(), workers);
    std::vector<TimingSeries> noted(workers);
    for (const SliceTimed& n : w.NotesOf<SliceTimed>()) {
      ASSERT_EQ(n.stage, Stage::kCpu);
      ASSERT_LT(static_cast<size_t>(n.worker), workers);
      auto& slot = noted[static_cast<size_t>(n.worker)][static_cast<size_t>(n.slice)];
      EXPECT_EQ(slot, 0u) << "noted twice";
      slot = n.ms;
    }
    EXPECT_EQ(noted, *series);
    const auto started = w.NotesOf<StageStarted>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].workers, static_cast<int32_t>(workers));
  }

  FakeWindow w;
  std::vector<std::thread> threads_;
  std::atomic<bool> release_{false};
  int started_ = 0;
  // About 4 ms of work per slice.
  const CpuRunSeams small_{5, 1, 10};
};

TEST_F(CpuRunTest, TwelveWorkersReportAndScore) {
  ReleaseAtFirstDrain();
  RunCpuStage(12, w, small_, Starter());
  EXPECT_EQ(started_, 12);
  ASSERT_GE(w.statusTexts.size(), 3u);
  EXPECT_EQ(platform::Narrow(w.statusTexts[0]), "CPU: running");
  EXPECT_EQ(platform::Narrow(w.statusTexts[1]), "CPU: running 0%");
  EXPECT_EQ(platform::Narrow(w.statusTexts.back()), "CPU: running 100%");
  EXPECT_EQ(w.rangeLow, 0);
  EXPECT_EQ(w.rangeHigh, 50);
  EXPECT_EQ(w.positions.front(), 0);
  EXPECT_EQ(w.positions.back(), 50);
  ExpectPollsConsistent();
  EXPECT_TRUE(IsScore(w.Text(IDC_CPU_SCORE), 'M')) << w.Text(IDC_CPU_SCORE);
  ExpectSliceNotesMatchTheScore(12);
}

TEST_F(CpuRunTest, OneWorkerInSingleThreadedMode) {
  w.check = 1;
  ReleaseAtFirstDrain();
  RunCpuStage(1, w, small_, Starter());
  EXPECT_EQ(started_, 1);
  EXPECT_EQ(platform::Narrow(w.statusTexts.back()), "CPU: running 100%");
  ExpectPollsConsistent();
  EXPECT_TRUE(IsScore(w.Text(IDC_CPU_SCORE), 'S')) << w.Text(IDC_CPU_SCORE);
}

TEST_F(CpuRunTest, QuitDuringTheRunScoresTheSlicesDone) {
  const CpuRunSeams longer{50, 1, 10};
  int drains = 0;
  w.onDrain = [&] {
    release_ = true;
    if (++drains == 2) w.pending.push_back([&] { OnQuit(w); });
  };
  RunCpuStage(12, w, longer, Starter());
  EXPECT_EQ(g_StopRequested.load(), 1);
  // No window update after the stop was seen: the last texts are the poll's.
  EXPECT_EQ(w.drains, 2);
  EXPECT_EQ(w.statusTexts.size(), 3u);
  EXPECT_TRUE(IsScore(w.Text(IDC_CPU_SCORE), 'M')) << w.Text(IDC_CPU_SCORE);
  EXPECT_EQ(w.log.back(), "update 1009");
  // The slices finished after the stop are still noted: the record is whole.
  EXPECT_EQ(w.NotesOf<StopSeen>().size(), 1u);
  ExpectSliceNotesMatchTheScore(12);
}

TEST_F(CpuRunTest, StopBeforeTheStageEndsEveryWorkerAfterOneSlice) {
  g_StopRequested = 1;  // Quit during the GPU stage
  release_ = true;
  RunCpuStage(12, w, small_, Starter());
  EXPECT_EQ(w.statusTexts.size(), 1u);
  EXPECT_EQ(platform::Narrow(w.statusTexts[0]), "CPU: running");
  EXPECT_EQ(w.positions, std::vector<int>{0});
  EXPECT_EQ(w.drains, 0);
  // One sample per worker is still a mean.
  EXPECT_TRUE(IsScore(w.Text(IDC_CPU_SCORE), 'M')) << w.Text(IDC_CPU_SCORE);
}

std::atomic<uint64_t> g_kernelCalls{0};
void CountingKernel(Float2* const src[8], Float2** dst) {
  CpuFftKernel(src, dst);
  g_kernelCalls.fetch_add(1, std::memory_order_relaxed);
}

// Quit in the window: every worker leaves its slice in progress within a
// few launches, untimed and unnoted, and the stage ends.
TEST_F(CpuRunTest, QuitInTheWindowAbandonsEachWorkersSlice) {
  g_kernelCalls = 0;
  uint64_t callsAtQuit = 0;
  w.onDrain = [&] {
    release_ = true;
    if (callsAtQuit == 0 && g_kernelCalls.load() > 1000) {
      w.pending.push_back([&] {
        OnQuit(w);
        callsAtQuit = g_kernelCalls.load();
      });
    }
  };
  // Slices of 80 million calls: none ends before the quit.
  CpuRunSeams slow{50, 1, 10'000'000};
  slow.kernel = CountingKernel;
  RunCpuStage(12, w, slow, Starter());
  ASSERT_GT(callsAtQuit, 0u);
  EXPECT_LE(g_kernelCalls.load() - callsAtQuit, 12u * (kAbandonCheckGroups * 8 + 8));
  EXPECT_TRUE(w.NotesOf<SliceTimed>().empty());
  EXPECT_EQ(w.Text(IDC_CPU_SCORE), "N/A");
}

TEST_F(CpuRunTest, AWorkerThatCannotStartIsNotWaitedFor) {
  ReleaseAtFirstDrain();
  RunCpuStage(12, w, small_, Starter(/*failAt=*/3));
  EXPECT_EQ(threads_.size(), 11u);
  EXPECT_EQ(platform::Narrow(w.statusTexts.back()), "CPU: running 100%");
  EXPECT_EQ(w.Text(IDC_CPU_SCORE), "N/A");
}

}  // namespace
