// A window of charts of one run: every GPU slice, with the ones the clip
// kept and the ones it rejected, the robust mean and the band of the clip;
// every CPU worker's slices with their mean. It stays up beside the dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/system/text.h"

namespace platform {

class CDialog;

struct ResultsChartData {
  int slices = 0;                   // across both charts
  WString gpuTitle;
  WString cpuTitle;
  bool canSave = false;             // Save... has a run to write
  WString headline;                 // scores, adapter, settings, time
  std::vector<uint32_t> gpuMs;      // by slice; 0: not run
  std::vector<bool> gpuKept;        // by slice
  double gpuMean = 0.0;             // the robust mean; NaN for none
  double bandMean = 0.0;            // the clip's band: mean +- limit; NaN for none
  double bandLimit = 0.0;
  std::vector<std::vector<uint32_t>> cpuMs;  // by worker, by slice
  double cpuMean = 0.0;             // the workers' robust means, averaged; NaN for none
  WString summary;                  // what Copy puts on the clipboard
};

class ResultsWindow {
 public:
  // Owned by `owner`'s window; `onSave` runs for the Save button, `onHelp`
  // for F1.
  ResultsWindow(CDialog& owner, std::function<void()> onSave, std::function<void()> onHelp);
  ~ResultsWindow();
  ResultsWindow(const ResultsWindow&) = delete;
  ResultsWindow& operator=(const ResultsWindow&) = delete;

  // Shows the window, beside its owner the first time, or raises it.
  void Show();
  void Hide();
  bool IsVisible() const;
  void Update(const ResultsChartData& data);
  // Only the headline, as the time since the start moves on.
  void UpdateHeadline(const WString& headline);
  // Runs `tick` every second while the window is up.
  void OnTick(std::function<void()> tick);
  // The widget, for tests.
  void* NativeWindow() const;
  // How many times the charts were given data, read from any thread.
  uint64_t ChartUpdates() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
