// The main-window operations that the benchmark sequence and its two stages
// use. The main dialog implements it; tests use a recording fake.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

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
  // window answers: input runs its handlers as a drain would.
  virtual void RunOffThread(const std::function<void()>& work) = 0;
  // Waits `ms` milliseconds, answering input meanwhile.
  virtual void WaitAnswering(uint32_t ms) = 0;

  virtual void SetThreadPriority(platform::ThreadPriority priority) = 0;

  // Ends the modal loop with `result` once the running handler returns.
  virtual void EndDialog(int result) = 0;
};
