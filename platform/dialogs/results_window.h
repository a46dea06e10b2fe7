// A window of charts of one run: every GPU slice, with the ones the clip
// kept and the ones it rejected, the robust mean and the band of the clip;
// every CPU worker's slices with their mean. It stays up beside the dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs/picture.h"
#include "platform/system/text.h"

class QWidget;

namespace platform {

class CDialog;

struct ResultsChartData {
  int slices = 0;                   // across both charts
  WString gpuTitle;
  WString cpuTitle;
  WString gpuDescription;           // what a screen reader says of each chart
  WString cpuDescription;
  bool canSave = false;             // Save... has a run to write
  bool canKeep = false;             // Keep in History has a run to keep
  bool canStop = false;             // a run goes on, and no stop was asked yet
  bool canBenchmark = false;        // the owner's Benchmark may be pressed
  WString saveText = u"Save...";    // the buttons say which run they act on
  WString keepText = u"Keep in History";
  std::vector<WString> pastRuns;    // kept runs to compare with, newest first
  int pastChosen = -1;              // the one drawn beside this run; -1: none
  WString pastName = u"kept run";   // how the legend and the tips name it
  std::vector<uint32_t> pastGpuMs;  // its slices, in a second colour; none for a stage not compared
  std::vector<std::vector<uint32_t>> pastCpuMs;
  WString headline;                 // scores, adapter, settings, time
  WString headlineName;             // what a screen reader calls it; the headline itself when empty
  std::vector<uint32_t> gpuMs;      // by slice; 0: not run
  std::vector<bool> gpuKept;        // by slice
  double gpuMean = 0.0;             // the robust mean; NaN for none
  double bandMean = 0.0;            // the clip's band: mean +- limit; NaN for none
  double bandLimit = 0.0;
  double meanLow = 0.0;             // the robust mean's 95% interval, from the score's; NaN for none
  double meanHigh = 0.0;
  std::vector<std::vector<uint32_t>> cpuMs;  // by worker, by slice
  double cpuMean = 0.0;             // the workers' robust means, averaged; NaN for none
  WString summary;                  // what Copy puts on the clipboard
};

// What the window's buttons and keys do; empty ones do nothing.
struct ResultsActions {
  std::function<void()> save;              // Save...
  std::function<void()> keep;              // Keep in History
  std::function<void()> stop;              // Stop: the run ends after the slice in progress
  std::function<void()> help;              // F1
  std::function<void(int)> choosePast;     // a kept run chosen, -1 for none
  std::function<void()> savePicture;       // Save Picture...
  std::function<void()> overTime;          // Over Time...: the kept runs' trend
  // The owner's own commands, offered here while this window covers it.
  std::function<void()> benchmark;
  std::function<void()> quit;
};

class ResultsWindow {
 public:
  // Owned by `owner`'s window.
  ResultsWindow(CDialog& owner, ResultsActions actions);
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
  bool Picture(PictureFormat format, int width, int height, std::string* bytes, std::string* why);
  // The same picture of `data`, with no window on screen and no display
  // needed: the toolkit is started offscreen for it when none runs.
  static bool PictureOf(const ResultsChartData& data, PictureFormat format, int width, int height,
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

}  // namespace platform
