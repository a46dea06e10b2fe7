/*
 * Drives OnBenchmark, OnQuit and DrainPendingMessages against a fake window, with lambdas standing
 * in for the GPU and CPU stages. The stages note their turns in `calls`, while the window's own
 * log records what the run did to its controls and priority, so the two are compared separately.
 * Stop requests pass through the global g_StopRequested, which a stage or a queued handler sets in
 * mid-run.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "measure/benchmark_sequence.h"
#include "tests/support/fake_window.h"
#include "measure/timing_series.h"
#include "res/resource.h"
#include "tests/support/program_state.h"

namespace {

class SequenceTest : public ::testing::Test {
 protected:
  // Made anew for each test, as g_StopRequested is a global that several tests leave at 1.
  ScopedProgramState programState_;

  FakeWindow w;
  std::vector<std::string> calls;
  int32_t workers = 0;

  // The lambdas hold `this`, so the stages must not outlive the fixture.
  BenchmarkStages Stages() {
    return {[this](BenchmarkWindow& win) {
              calls.push_back("gpu");
              EXPECT_EQ(&win, &w);
            },
            [this](int32_t n, BenchmarkWindow&) {
              calls.push_back("cpu");
              workers = n;
            }};
  }
};

TEST_F(SequenceTest, StepOrder) {
  OnBenchmark(w, Stages());
  // The box is read only after its control is disabled, so a click during the run cannot change
  // the mode. Priority returns to normal before the controls are enabled again.
  const std::vector<std::string> expected = {
      "disable 1",   "update 1",       "disable 1002",   "update 1002", "priority above",
      "check 1002",  "priority normal", "enable 1",      "update 1",    "enable 1002",
      "update 1002", "text 1007 ",     "update 1007"};
  EXPECT_EQ(w.log, expected);
  EXPECT_EQ(calls, (std::vector<std::string>{"gpu", "cpu"}));
}

TEST_F(SequenceTest, WorkerCountAndScoreLetterFollowTheBox) {
  BenchmarkStages stages = Stages();
  stages.cpu = [&](int32_t n, BenchmarkWindow& win) {
    workers = n;
    ShowScore(win, IDC_CPU_SCORE, 4000.0);
  };
  // Any nonzero state counts as checked: 1 and 2 both give one worker and the letter S.
  for (int check : {0, 1, 2}) {
    w.check = check;
    OnBenchmark(w, stages);
    EXPECT_EQ(workers, check == 0 ? 12 : 1) << check;
    EXPECT_EQ(w.Text(IDC_CPU_SCORE), check == 0 ? "M4000" : "S4000");
  }
}

TEST_F(SequenceTest, CpuStageRunsAfterGpuFailureAndAfterQuit) {
  BenchmarkStages stages = Stages();
  stages.gpu = [&](BenchmarkWindow& win) {
    calls.push_back("gpu");
    win.MessageBox(u"No DirectCompute support!", u"No DirectCompute", 0);
    // Quit pressed at a drain of the stage.
    w.pending.push_back([&] { OnQuit(w); });
    // The queued Quit runs here, inside the stage, not when it was queued.
    DrainPendingMessages(win);
  };
  OnBenchmark(w, stages);
  EXPECT_EQ(calls, (std::vector<std::string>{"gpu", "cpu"}));
  EXPECT_EQ(g_StopRequested.load(), 1);
  // The run still puts the window back before the dialog ends.
  EXPECT_TRUE(w.enabled[IDOK]);
  EXPECT_TRUE(w.enabled[IDC_SINGLETHREADED]);
  EXPECT_EQ(w.Text(IDC_STATUS), "");
  EXPECT_EQ(w.endCalls, 1);
  EXPECT_EQ(w.priorities.back(), platform::ThreadPriority::kNormal);
}

// Stop, or a signal, asked during the GPU stage: the CPU stage is not begun,
// and the window is put back as after any run.
TEST_F(SequenceTest, AStopDuringTheGpuStageEndsTheRun) {
  BenchmarkStages stages = Stages();
  stages.gpu = [&](BenchmarkWindow&) {
    calls.push_back("gpu");
    // Set directly, without OnQuit, so no dialog end is asked for.
    g_StopRequested = 1;
  };
  OnBenchmark(w, stages);
  EXPECT_EQ(calls, (std::vector<std::string>{"gpu"}));
  EXPECT_TRUE(w.enabled[IDOK]);
  EXPECT_TRUE(w.enabled[IDC_SINGLETHREADED]);
  EXPECT_EQ(w.priorities.back(), platform::ThreadPriority::kNormal);
}

TEST_F(SequenceTest, QuitWhileIdleEndsAtOnce) {
  OnQuit(w);
  EXPECT_EQ(g_StopRequested.load(), 1);
  EXPECT_EQ(w.log, (std::vector<std::string>{"priority normal", "end 2"}));
  EXPECT_EQ(w.endResult, IDCANCEL);
}

TEST_F(SequenceTest, DrainRunsEveryPendingHandlerAndReturnsWhenNoneIsLeft) {
  int ran = 0;
  for (int i = 0; i < 3; ++i) w.pending.push_back([&] { ++ran; });
  // A handler may queue further messages; they run in the same drain.
  w.pending.push_back([&] { w.pending.push_back([&] { ran += 10; }); });
  DrainPendingMessages(w);
  // Three handlers add 1 each and the nested one adds 10; a drain of only the messages first
  // queued would give 3.
  EXPECT_EQ(ran, 13);
  EXPECT_TRUE(w.pending.empty());
  DrainPendingMessages(w);  // nothing pending: returns at once
  // The empty drain counts too.
  EXPECT_EQ(w.drains, 2);
}

}  // namespace
