// The main window's operations on a console: progress and messages on
// standard error, the notes kept for the run record. The stages and the
// catalogue run on it unchanged.
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>

#include "adapters/adapter_catalogue.h"
#include "record/run_session.h"
#include "record/stage_pace.h"
#include "measure/benchmark_window.h"

// "m:ss" of a duration, rounded down to the second.
std::string ClockText(std::chrono::steady_clock::duration d);

class ConsoleWindow final : public BenchmarkWindow, public AdapterWindow {
 public:
  // `live`: each stage's line redrawn in place (a terminal that can erase);
  // else a plain line per change of the status.
  ConsoleWindow(std::ostream& err, bool live, bool singleThreaded);
  ~ConsoleWindow() override;

  // The notes of the run go to `session`, which must outlive the run.
  void KeepSession(RunSession* session) { session_ = session; }
  // Ends a live line, so that what follows starts on a fresh one.
  void FinishLine();

  void SetWindowText(int control, std::u16string_view text) override;
  void UpdateWindow(int control) override;
  void EnableWindow(int, bool) override {}
  int GetCheck(int control) override;
  void SetRange32(int, int, int) override {}
  void SetPos(int control, int position) override;
  int MessageBox(std::u16string_view text, std::u16string_view caption, unsigned type) override;
  bool DispatchPendingMessages() override { return false; }
  void RunOffThread(const std::function<void()>& work) override;
  void WaitAnswering(uint32_t ms) override;
  void SetThreadPriority(platform::ThreadPriority priority) override;
  void EndDialog(int) override {}
  void Note(const RunNote& note) override;

  void ComboClear() override {}
  int ComboAddString(std::u16string_view) override { return count_++; }
  int ComboSetCurSel(int index) override { return selected_ = index; }
  int ComboGetCurSel() override { return selected_; }
  void FocusDialog() override {}

 private:
  void Show();
  std::string Text(int control) const;

  std::ostream& err_;
  bool live_;
  bool singleThreaded_;
  RunSession* session_ = nullptr;
  std::map<int, std::string> text_;
  int position_ = 0;
  int count_ = 0;
  int selected_ = -1;
  // The stage whose progress is shown, and how far it is.
  Stage stage_ = Stage::kGpu;
  StagePace pace_;
  std::string shownStatus_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool lineOpen_ = false;
  Stage lineStage_ = Stage::kGpu;  // the stage whose live line is open
};
