// The main window's operations on a console: progress and messages on
// standard error, the notes kept for the run record. The stages and the
// catalogue run on it unchanged.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "adapters/adapter_catalogue.h"
#include "record/run_session.h"
#include "measure/benchmark_window.h"
#include "measure/conditions.h"

class ConsoleWindow final : public BenchmarkWindow, public AdapterWindow {
 public:
  // `live`: each stage's line redrawn in place (a terminal that can erase);
  // else a plain line per change of the status. The run's notes go to
  // `session`, whose pace and elapsed time the line shows.
  ConsoleWindow(std::ostream& err, bool live, bool singleThreaded, RunSession& session);
  ~ConsoleWindow() override;

  // Begin and finish the session's run, with the machine read for its
  // record.
  void BeginRun();
  void FinishRun();
  // The run to come is run `index` of a set; its progress says so.
  void InSet(const Repetition& repetition) { repetition_ = repetition; }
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
  using BenchmarkWindow::RunOffThread;
  void RunOffThread(const std::function<void()>& work, const std::function<void()>& meanwhile) override;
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
  RunSession& session_;
  ConditionsProbe probe_;
  std::map<int, std::string> text_;
  int position_ = 0;
  int count_ = 0;
  int selected_ = -1;
  // The stage whose progress is shown, and how far it is.
  Stage stage_ = Stage::kGpu;
  std::string shownStatus_;
  bool lineOpen_ = false;
  std::optional<Repetition> repetition_;
  Stage lineStage_ = Stage::kGpu;  // the stage whose live line is open
};
