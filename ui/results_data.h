// What the Results window shows of a run, as data: its headline, its two
// charts' points and figures, the kept runs to compare with, and which of
// its actions can be taken.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/system/text.h"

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
