// The main-window operations that the benchmark sequence and its two stages
// use, and the conventions both stages share. The main dialog and the
// console implement the window; tests use a recording fake.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "measure/run_notes.h"
#include "platform/system/clock.h"

class BenchmarkWindow {
 public:
  virtual ~BenchmarkWindow() = default;

  // Text and state changes show only after UpdateWindow on the same control.
  virtual void SetWindowText(int control, std::u16string_view text) = 0;
  virtual void UpdateWindow(int control) = 0;
  virtual void EnableWindow(int control, bool enable) = 0;
  // 0 when the box is not ticked.
  virtual int GetCheck(int control) = 0;
  virtual void SetRange32(int control, int lower, int upper) = 0;
  virtual void SetPos(int control, int position) = 0;

  // Modal, owned by the window.
  virtual int MessageBox(std::u16string_view text, std::u16string_view caption,
                         unsigned type) = 0;

  // Runs the handlers of the messages pending now, without waiting for new
  // ones. Returns false when nothing was pending.
  virtual bool DispatchPendingMessages() = 0;

  // Runs `work` on a thread of its own and returns once it has finished;
  // starting and finishing it order everything either side. Meanwhile the
  // window answers: input runs its handlers as a drain would, and
  // `meanwhile`, when given, runs on the window's thread about twice a
  // second.
  virtual void RunOffThread(const std::function<void()>& work, const std::function<void()>& meanwhile) = 0;
  void RunOffThread(const std::function<void()>& work) { RunOffThread(work, {}); }
  // Waits `ms` milliseconds, answering input meanwhile.
  virtual void WaitAnswering(uint32_t ms) = 0;

  virtual void SetThreadPriority(platform::ThreadPriority priority) = 0;

  // Ends the modal loop with `result` once the running handler returns.
  virtual void EndDialog(int result) = 0;

  // What the run measured, as data; sent on the UI thread, beside the text
  // calls that show it.
  virtual void Note(const RunNote& note) = 0;
};

// Set to 1 by "Quit", by Stop and by a stop signal; cleared by the window
// once a run that Stop ended is over. Read by the UI thread and by every
// CPU worker; nothing is ordered by it beyond its own value.
extern std::atomic<int32_t> g_StopRequested;

// Set beside the stop by Quit in the window, never by the console: nobody
// will see the slice in progress, so it stops issuing work at once and is
// neither timed nor kept. Never cleared; read as g_StopRequested is.
extern std::atomic<int32_t> g_AbandonRequested;
// How many kernel launches a slice issues between two looks at
// g_AbandonRequested.
constexpr int kAbandonCheckGroups = 16;  // groups of 8

// Dispatches the UI thread's pending messages until none is left; never waits.
void DrainPendingMessages(BenchmarkWindow& window);

// Workers of the CPU stage unless the single-threaded box is ticked.
constexpr int32_t kMultiThreadedWorkers = 12;
// Both stages' progress bars run from 0 to this.
constexpr int kProgressRange = kSlicesPerSeries;

// Writes "S<score>" or "M<score>" (by the single-threaded box) into `box`, or
// "N/A" when the score rests on a series without a mean, and notes the score
// with what it rests on.
void ShowScore(BenchmarkWindow& window, int box, double score, const ScoreBasis& basis = {});

// Notes the failure, then shows it in a message box with an OK button;
// after a stop, when nobody waits for the run, only notes it and shows it
// in the status line.
void ReportStageFailure(BenchmarkWindow& window, Stage stage, std::u16string_view text,
                        std::u16string_view caption);
