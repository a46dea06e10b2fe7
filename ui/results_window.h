// The Results window: a run's headline and charts, the kept runs to compare
// with, and what can be done with the run. It stays up beside the dialog,
// or over it, offering its commands, where the screen has no room beside.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/picture.h"
#include "platform/system/text.h"
#include "ui/results_data.h"

class QWidget;

// What the window's buttons and keys do; empty ones do nothing.
struct ResultsActions {
  std::function<void()> save;              // Save...
  std::function<void()> keep;              // Keep in History
  std::function<void()> stop;              // Stop: the run ends after the slice in progress
  std::function<void()> help;              // F1
  std::function<void(int)> choosePast;     // a kept run chosen, -1 for none
  std::function<void()> savePicture;       // Save Picture...
  std::function<void()> overTime;          // Over Time...: the kept runs' trend
  // The owner's Benchmark, making as many whole runs as the window's run
  // count says (a set, when more than one).
  std::function<void(int)> benchmark;
  // The owner's own Quit, offered here while this window covers it.
  std::function<void()> quit;
};

// The most runs a set made at once holds.
inline constexpr int kMostRunsInASet = 20;

class ResultsWindow {
 public:
  // Owned by `owner`'s window.
  ResultsWindow(platform::CDialog& owner, ResultsActions actions);
  // A window of no owner, never shown on screen: for pictures.
  explicit ResultsWindow(ResultsActions actions);
  ~ResultsWindow();
  ResultsWindow(const ResultsWindow&) = delete;
  ResultsWindow& operator=(const ResultsWindow&) = delete;

  // Shows the window, beside its owner the first time, or raises it.
  void Show();
  bool IsVisible() const;
  void Update(const ResultsChartData& data);
  // Lays out and paints now what the last changes left to do later, so
  // that nothing of it falls into a timed stretch that follows. Input
  // waits for the next drain.
  void Settle();
  // Only the headline, as the time since the start moves on.
  void UpdateHeadline(const WString& headline);
  // The widget, for tests.
  void* NativeWindow() const;
  // Draws what the window shows, headline and charts, into `bytes`; at
  // `width` x `height`, or the window's own size for 0 x 0. False with the
  // reason when it cannot be drawn.
  bool Picture(platform::PictureFormat format, int width, int height, std::string* bytes, std::string* why);
  // The same picture of `data`, with no window on screen and no display
  // needed: the toolkit is started offscreen for it when none runs.
  static bool PictureOf(const ResultsChartData& data, platform::PictureFormat format, int width, int height,
                        std::string* bytes, std::string* why);
  // A file name to save to, asked in a file dialog owned by this window.
  WString AskSaveFileName(std::u16string_view caption, std::u16string_view name, std::u16string_view filter);
  // A failure's message box, owned by this window and modal to it.
  void ShowError(const WString& text);

 private:
  ResultsWindow(QWidget* owner, ResultsActions actions);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
