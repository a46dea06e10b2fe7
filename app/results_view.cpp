/*
 * Turns a run record into what the window draws and the text it copies: slice times, robust means,
 * the clip band, a headline and a summary. The GPU figures are gathered first, then the CPU ones,
 * and the same headline goes into the summary, so the two texts cannot disagree. The record is
 * only read, and may belong to a run still going on.
 */
#include "app/results_view.h"

#include <cmath>
#include <cstdio>

#include "platform/system/text.h"

namespace {

std::vector<uint32_t> Ms(const TimingSeries& s) { return {s.begin(), s.end()}; }

// One decimal, so 812.34 reads 812.3; a NaN mean reads "none".
std::string Fixed(double value) {
  if (!std::isfinite(value)) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

platform::ResultsChartData ChartDataOf(const RunRecord& r, const std::string& gpuScore, const std::string& cpuScore,
                                       int64_t elapsed) {
  platform::ResultsChartData d;
  // gpuSeries is set only when the GPU stage returns, so a running record is read from the report
  // filled along the way.
  const TimingSeries& gpu = r.running ? r.gpu.series : r.gpuSeries;
  KeptSamples kept{};
  d.gpuMs = Ms(gpu);
  d.gpuMean = RobustMean(gpu, &kept);
  d.gpuKept.assign(kept.begin(), kept.end());
  const ClipBand band = ClipBandOf(gpu);
  d.bandMean = band.mean;
  d.bandLimit = band.limit;
  double total = 0.0;
  for (const TimingSeries& s : r.cpuSeries) {
    d.cpuMs.push_back(Ms(s));
    total += RobustMean(s);
  }
  // Each worker weighs the same: means of 700 and 900 give 800. With no workers the result is NaN,
  // which Fixed can print.
  d.cpuMean = r.cpuSeries.empty() ? std::nan("") : total / static_cast<double>(r.cpuSeries.size());

  const std::string adapter = r.adapter.is_null() ? std::string("no adapter") : r.adapter["name"].get<std::string>();
  // The count stays 0 until the CPU stage starts; before that the setting decides the text.
  const std::string workers = r.workers > 0 ? std::to_string(r.workers) + (r.workers == 1 ? " worker" : " workers")
                                            : std::string(r.singleThreaded ? "1 worker" : "12 workers");
  char clock[32];
  // 125 seconds reads 2:05.
  std::snprintf(clock, sizeof clock, "%lld:%02lld", static_cast<long long>(elapsed / 60),
                static_cast<long long>(elapsed % 60));
  std::string state = r.running ? "running" : (r.stopped ? "stopped" : "finished");
  if (!r.gpuFailures.empty()) state += "; GPU stage: " + r.gpuFailures.front();
  const std::string headline = "GPU " + gpuScore + "    CPU " + cpuScore + "\n" + adapter + ", " + workers + ", " +
                               (r.singleThreaded ? "single-threaded" : "multi-threaded") + "\n" + clock +
                               " since the start (" + state + ")";
  d.headline = platform::Widen(headline);

  std::string summary = "Tarnwell " + r.time + "\n" + headline + "\n";
  summary += "GPU robust mean " + Fixed(d.gpuMean) + " ms per slice over " + std::to_string(r.gpu.slicesRun) +
             " slices\n";
  summary += "CPU robust mean " + Fixed(d.cpuMean) + " ms per slice\n";
  summary += "Machine: " + r.machine.cpuModel + ", " + std::to_string(r.machine.logicalCores) + " logical cores, " +
             r.machine.os + ", " + r.machine.kernel + "\n";
  d.summary = platform::Widen(summary);
  return d;
}
