// A recording stand-in for the main window of a benchmark.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "measure/benchmark_window.h"
#include "platform/system/text.h"

// Stands in for the two window interfaces, the benchmark's and the adapter list's, with no real
// window behind them. Calls that set something keep the latest value in a field and add a line to
// `log`, so a test can check both the end state and the order of calls. What the code under test
// asks back comes from fields a test sets beforehand, such as `check`, `pending`, `onDrain` and
// `duringWork`. Typed notes go to `notes`, and NotesOf and ScoreSeries read them back afterwards.
class FakeWindow : public BenchmarkWindow {
 public:
  // Every call, in order, as text: "text 1007 GPU: init...", "update 1007", ...
  std::vector<std::string> log;
  std::map<int, WString> text;
  std::map<int, bool> enabled;
  int check = 0;
  // All three stay -1 until SetRange32 or SetPos is called.
  int rangeLow = -1, rangeHigh = -1, pos = -1;
  std::vector<int> positions;
  std::vector<WString> statusTexts;
  std::vector<std::pair<WString, WString>> boxes;
  std::vector<platform::ThreadPriority> priorities;
  int endResult = 0;
  int endCalls = 0;
  // Handlers run by the next drain, one per pending message.
  std::deque<std::function<void()>> pending;
  int drains = 0;
  // Runs at the start of every drain, before the pending messages are taken.
  std::function<void()> onDrain;
  // The typed notes, in order.
  std::vector<RunNote> notes;

  void SetWindowText(int control, std::u16string_view t) override {
    text[control] = WString(t);
    // `text` holds only the last text of a control; the status line's earlier ones are kept here.
    if (control == 1007) statusTexts.emplace_back(t);
    log.push_back("text " + std::to_string(control) + " " + platform::Narrow(t));
  }
  void UpdateWindow(int control) override { log.push_back("update " + std::to_string(control)); }
  void EnableWindow(int control, bool enable) override {
    enabled[control] = enable;
    log.push_back(std::string(enable ? "enable " : "disable ") + std::to_string(control));
  }
  int GetCheck(int control) override {
    log.push_back("check " + std::to_string(control));
    return check;
  }
  void SetRange32(int control, int lower, int upper) override {
    rangeLow = lower;
    rangeHigh = upper;
    log.push_back("range " + std::to_string(control) + " " + std::to_string(lower) + " " +
                  std::to_string(upper));
  }
  void SetPos(int control, int position) override {
    pos = position;
    positions.push_back(position);
    log.push_back("pos " + std::to_string(control) + " " + std::to_string(position));
  }
  // Answers 1 at once, whatever the box asks, so the caller never waits for a user.
  int MessageBox(std::u16string_view t, std::u16string_view caption, unsigned) override {
    boxes.emplace_back(WString(t), WString(caption));
    log.push_back("box " + platform::Narrow(t) + " | " + platform::Narrow(caption));
    return 1;
  }
  bool DispatchPendingMessages() override {
    // One drain spans several calls: with two handlers pending, the calls return true, true,
    // false, and `drains` rises by one. The flag is set before `onDrain` runs, so a call made from
    // inside it does not start a second drain.
    if (!inDrain_) {
      inDrain_ = true;
      ++drains;
      log.push_back("drain");
      if (onDrain) onDrain();
    }
    if (pending.empty()) {
      inDrain_ = false;
      return false;
    }
    auto handler = std::move(pending.front());
    // Taken off the queue before it runs, so a handler may add messages or dispatch again without
    // being run twice.
    pending.pop_front();
    handler();
    return true;
  }
  // Work runs on a thread of its own, as in the program; nothing else runs
  // meanwhile unless `duringWork` says so.
  std::function<void()> duringWork;
  using BenchmarkWindow::RunOffThread;
  // `duringWork` and then `meanwhile` run on the calling thread while `work` may still be going;
  // the join means `work` has finished by the time this returns.
  void RunOffThread(const std::function<void()>& work, const std::function<void()>& meanwhile) override {
    log.push_back("offthread");
    std::thread worker(work);
    if (duringWork) duringWork();
    if (meanwhile) meanwhile();
    worker.join();
  }
  void WaitAnswering(uint32_t ms) override {
    log.push_back("wait " + std::to_string(ms));
    platform::Sleep(ms);
  }
  void SetThreadPriority(platform::ThreadPriority p) override {
    priorities.push_back(p);
    // Any priority but kAboveNormal logs as normal; `priorities` has the exact value.
    log.push_back(p == platform::ThreadPriority::kAboveNormal ? "priority above" : "priority normal");
  }
  void EndDialog(int result) override {
    endResult = result;
    ++endCalls;
    log.push_back("end " + std::to_string(result));
  }

  // Not logged, so `log` does not show where a note fell among the calls.
  void Note(const RunNote& note) override {
    notes.push_back(note);
  }

  // Looking up a control that was never set adds an empty entry to `text`, which is why this is
  // not const.
  std::string Text(int control) { return platform::Narrow(text[control]); }

  template <class T>
  std::vector<T> NotesOf() const {
    // Copies in the order noted; empty when no note holds a T.
    std::vector<T> found;
    for (const RunNote& n : notes) {
      if (const T* t = std::get_if<T>(&n)) found.push_back(*t);
    }
    return found;
  }
  // The series the stage's last score rests on; none before a score.
  std::optional<std::vector<TimingSeries>> ScoreSeries(Stage stage) const {
    std::optional<std::vector<TimingSeries>> series;
    for (const ScoreMade& s : NotesOf<ScoreMade>()) {
      // Each later score of the stage overwrites the earlier one, so the last wins.
      if (s.stage == stage) series = s.basis.series;
    }
    // A GPU score with an empty basis still yields one series, so a caller can read element 0; a
    // stage with no score stays nullopt.
    if (series && series->empty() && stage == Stage::kGpu) series->resize(1);
    return series;
  }

 private:
  bool inDrain_ = false;
};

#include "adapters/adapter_catalogue.h"

// The combo box and the properties boxes of the main window.
class FakeAdapterWindow : public AdapterWindow {
 public:
  std::vector<WString> entries;
  int selected = -1;
  WString editText;
  std::map<int, WString> text;
  std::vector<std::string> log;
  int focusMoves = 0;

  void ComboClear() override { log.push_back("clear"); }
  int ComboAddString(std::u16string_view t) override {
    entries.emplace_back(t);
    log.push_back("add " + platform::Narrow(t));
    return static_cast<int>(entries.size()) - 1;
  }
  int ComboSetCurSel(int index) override {
    log.push_back("select " + std::to_string(index));
    // With two entries, index 1 selects the second, while 2 or -1 clears the selection, returns -1
    // and leaves `editText` as it was.
    if (index < 0 || index >= static_cast<int>(entries.size())) {
      selected = -1;
      return -1;
    }
    selected = index;
    editText = entries[static_cast<size_t>(index)];
    return index;
  }
  int ComboGetCurSel() override { return selected; }
  void SetWindowText(int control, std::u16string_view t) override {
    // Control 1001 shares `editText` with ComboSetCurSel, so whichever wrote last shows; its text
    // never enters the `text` map.
    if (control == 1001) {
      editText = WString(t);
    } else {
      text[control] = WString(t);
    }
    log.push_back("text " + std::to_string(control) + " " + platform::Narrow(t));
  }
  void UpdateWindow(int control) override { log.push_back("update " + std::to_string(control)); }
  void FocusDialog() override {
    ++focusMoves;
    log.push_back("focus dialog");
  }
};
