/*
 * Stands in for the main window on a terminal: texts and positions that the benchmark sets are
 * stored, and UpdateWindow on the status or progress control prints them. With live_ set, Show
 * redraws a single line in place; otherwise it writes a plain line whenever the status text
 * changes. lineOpen_ remembers an unfinished line, which FinishLine must end before other output
 * follows.
 */
#include "app/console_window.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/system/clock.h"
#include "platform/system/machine.h"
#include "platform/system/text.h"
#include "res/resource.h"

namespace {

std::string Duration(std::chrono::steady_clock::duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  char text[24];
  // Minutes are not split into hours: 3725 seconds give "62:05".
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return text;
}

}  // namespace

ConsoleWindow::ConsoleWindow(std::ostream& err, bool live, bool singleThreaded)
    : err_(err), live_(live), singleThreaded_(singleThreaded) {}

std::string ConsoleWindow::Text(int control) const {
  const auto it = text_.find(control);
  return it == text_.end() ? std::string() : it->second;
}

void ConsoleWindow::SetWindowText(int control, std::u16string_view text) {
  text_[control] = platform::Narrow(text);
}

void ConsoleWindow::UpdateWindow(int control) {
  if (control == IDC_STATUS || control == IDC_PROGRESS) Show();
}

int ConsoleWindow::GetCheck(int control) { return control == IDC_SINGLETHREADED && singleThreaded_ ? 1 : 0; }

// Kept at 1 or more, since Show divides by it.
void ConsoleWindow::SetRange32(int, int, int upper) { rangeHigh_ = upper > 0 ? upper : 1; }

void ConsoleWindow::SetPos(int control, int position) {
  if (control != IDC_PROGRESS) return;
  // Each stage starts its bar at 0: the time left is the stage's own.
  if (position == 0 && position_ != 0) stageStart_ = std::chrono::steady_clock::now();
  position_ = position;
}

int ConsoleWindow::MessageBox(std::u16string_view text, std::u16string_view caption, unsigned) {
  FinishLine();
  const std::string message = platform::Narrow(text);
  err_ << platform::Narrow(caption) << ": " << message << "\n";
  err_.flush();
  return IDOK;
}

void ConsoleWindow::Note(const RunNote& note) {
  if (record_ != nullptr) record_->Take(note);
}

void ConsoleWindow::RunOffThread(const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    work();
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });
  // The elapsed time goes on counting while a slice runs.
  std::unique_lock lock(mutex);
  // The predicate covers false wake-ups and a worker that finished before the wait began. The lock
  // is let go while Show prints, so that a slow terminal does not hold up the worker's last step.
  while (!finished.wait_for(lock, std::chrono::seconds(1), [&] { return done; })) {
    lock.unlock();
    if (live_) Show();
    lock.lock();
  }
  lock.unlock();
  // The thread uses this function's locals by reference, so it must have ended before they go.
  worker.join();
}

void ConsoleWindow::WaitAnswering(uint32_t ms) { platform::Sleep(ms); }

void ConsoleWindow::SetThreadPriority(platform::ThreadPriority priority) {
  platform::SetCurrentThreadPriority(priority);
}

void ConsoleWindow::FinishLine() {
  if (lineOpen_) err_ << "\n";
  lineOpen_ = false;
  err_.flush();
}

void ConsoleWindow::Show() {
  const std::string status = Text(IDC_STATUS);
  if (status.empty()) return;
  if (!live_) {
    // Plain lines for a log: one per change of the status text.
    if (status != shownStatus_) err_ << status << "\n" << std::flush;
    shownStatus_ = status;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  std::string line = status;
  line.resize(std::max<size_t>(line.size(), 18), ' ');
  constexpr int kBar = 25;
  // With 40 of 100 steps done, 40 * 25 / 100 gives 10 marks, followed by 15 dots.
  const int filled = std::clamp(position_ * kBar / rangeHigh_, 0, kBar);
  line += " [" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBar - filled), '.') + "]";
  line += " " + Duration(now - start_) + " elapsed";
  if (position_ > 0 && position_ < rangeHigh_) {
    // The stage's average so far, carried forward: 40 steps in 20 seconds make half a second a
    // step, so 60 remaining steps show "0:30".
    const auto perStep = (now - stageStart_) / position_;
    line += ", stage " + Duration(perStep * (rangeHigh_ - position_)) + " left";
  }
  const auto columns = static_cast<size_t>(platform::TerminalColumns());
  // Stays one column short of the width, because a line that wrapped could not be redrawn: the
  // carriage return goes back only to the start of the current row.
  if (line.size() >= columns) line.resize(columns - 1);
  err_ << "\r\x1b[K" << line << std::flush;
  lineOpen_ = true;
}
