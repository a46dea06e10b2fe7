/*
 * Turns the calls a benchmark stage makes on its window into text on a terminal or in a log.
 * Status text and bar position are stored as they arrive, and drawing waits until the status
 * control is updated. Notes go to the session, and the one that starts a stage also resets the bar
 * and changes the stop notice. While work runs on a second thread, the calling thread keeps a live
 * line's times moving.
 */
#include "console/console_window.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "adapters/adapter_facts.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "platform/system/clock.h"
#include "platform/system/machine_state.h"
#include "platform/system/terminal.h"
#include "platform/system/text.h"
#include "res/resource.h"

namespace {

// What a stop signal writes at once; a live line is left as it stands.
constexpr const char* kStopNotices[2][2] = {
    {"tarnwell: stopping after the slice in progress; the results will still be written.\n",
     "\ntarnwell: stopping after the slice in progress; the results will still be written.\n"},
    {"tarnwell: stopping once each worker has finished its slice in progress; the results will still be "
     "written.\n",
     "\ntarnwell: stopping once each worker has finished its slice in progress; the results will still be "
     "written.\n"},
};

}  // namespace

ConsoleWindow::ConsoleWindow(std::ostream& err, bool live, bool singleThreaded, RunSession& session)
    : err_(err), live_(live), singleThreaded_(singleThreaded), session_(session) {}

// Drops the notice Note installed, so that a later stop signal no longer promises results from
// this run.
ConsoleWindow::~ConsoleWindow() { platform::SetStopNotice(nullptr); }

// A control whose text was never set reads as empty, which Show takes as nothing to draw.
std::string ConsoleWindow::Text(int control) const {
  const auto it = text_.find(control);
  return it == text_.end() ? std::string() : it->second;
}

void ConsoleWindow::SetWindowText(int control, std::u16string_view text) {
  text_[control] = platform::Narrow(text);
}

// The status comes after the bar in both stages: drawing then keeps every
// frame's text and bar from the same moment.
void ConsoleWindow::UpdateWindow(int control) {
  if (control == IDC_STATUS) Show();
}

int ConsoleWindow::GetCheck(int control) { return control == IDC_SINGLETHREADED && singleThreaded_ ? 1 : 0; }

void ConsoleWindow::SetPos(int control, int position) {
  if (control == IDC_PROGRESS) position_ = position;
}

// Closes any live line first, so the message does not run on from the bar, and answers IDOK
// without waiting for anyone.
int ConsoleWindow::MessageBox(std::u16string_view text, std::u16string_view caption, unsigned) {
  FinishLine();
  const std::string message = platform::Narrow(text);
  err_ << platform::Narrow(caption) << ": " << message << "\n";
  err_.flush();
  return IDOK;
}

void ConsoleWindow::BeginRun() {
  session_.Begin({singleThreaded_, platform::ReadMachineFacts(), probe_.Power(), AdapterFactsBySlot(), repetition_});
}

void ConsoleWindow::FinishRun() {
  session_.Finish(probe_.Power());
}

void ConsoleWindow::Note(const RunNote& note) {
  session_.Take(note, probe_.TimesFor(note));
  if (const auto* started = std::get_if<StageStarted>(&note)) {
    stage_ = started->stage;
    position_ = 0;
    // The second index picks the text with a leading newline, since a live line leaves the cursor
    // at its end: the CPU stage on a live terminal uses [1][1].
    platform::SetStopNotice(kStopNotices[stage_ == Stage::kCpu ? 1 : 0][live_ ? 1 : 0]);
  }
}

void ConsoleWindow::RunOffThread(const std::function<void()>& work, const std::function<void()>& meanwhile) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    work();
    platform::NoteThreadEnding(platform::MachineFiles());
    // Setting the flag under the lock keeps the waiter from testing it and then missing the
    // notification.
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });
  // The elapsed time goes on counting while a slice runs.
  std::unique_lock lock(mutex);
  // A false result means 500 ms passed with the work unfinished; completion ends the wait at once.
  while (!finished.wait_for(lock, std::chrono::milliseconds(500), [&] { return done; })) {
    // Released while drawing, so slow output cannot hold up the worker's last step.
    lock.unlock();
    if (meanwhile) meanwhile();
    if (live_) Show();
    lock.lock();
  }
  lock.unlock();
  // The worker refers to this function's locals, so it must have ended before they go.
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
  std::string status = Text(IDC_STATUS);
  if (status.empty()) return;
  if (repetition_) {
    status = "Run " + std::to_string(repetition_->index) + " of " + std::to_string(repetition_->of) + ", " + status;
  }
  if (!live_) {
    // Plain lines for a log: one per change of the status text.
    if (status != shownStatus_) err_ << status << "\n" << std::flush;
    // The run prefix is part of the comparison, so the same status in the next run of a set is
    // printed again.
    shownStatus_ = status;
    return;
  }
  // A new stage gets a line of its own below the last one's.
  if (lineOpen_ && stage_ != lineStage_) FinishLine();
  shownStatus_ = status;
  lineStage_ = stage_;
  std::string line = status;
  line.resize(std::max<size_t>(line.size(), 18), ' ');
  constexpr int kBar = 25;
  // Integer division rounds down: half the range gives 12 filled and 13 empty cells. The clamp
  // keeps both counts from going negative.
  const int filled = std::clamp(position_ * kBar / kProgressRange, 0, kBar);
  line += " [" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBar - filled), '.') + "]";
  line += " " + platform::MinutesSeconds(session_.ElapsedSeconds()) + " elapsed";
  if (g_StopRequested.load(std::memory_order_relaxed) != 0) {
    line += ", stopping";
  } else {
    const std::string left = session_.TimeLeft();
    if (!left.empty()) line += ", stage " + left + " left";
  }
  const auto columns = static_cast<size_t>(platform::TerminalColumns());
  // Stays one short of the width, 79 characters on 80 columns, because a wrapped line could not be
  // redrawn by returning to the start of its row.
  if (line.size() >= columns) line.resize(columns - 1);
  err_ << "\r\x1b[K" << line << std::flush;
  lineOpen_ = true;
}
