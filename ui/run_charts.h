// The Results window's two charts of one run: every GPU slice, with the
// ones the clip kept and the ones it rejected, the robust mean, its
// interval and the band of the clip; every CPU worker's slices with their
// mean; a kept run's slices beside them. Each chart is one element to a
// screen reader, named by its title and described by what it shows.
#pragma once

#include <memory>

#include "ui/results_data.h"

class QWidget;

class RunCharts {
 public:
  // The two charts' views, children of `parent`, to be laid out by it.
  explicit RunCharts(QWidget* parent);
  ~RunCharts();
  RunCharts(const RunCharts&) = delete;
  RunCharts& operator=(const RunCharts&) = delete;

  QWidget* GpuView() const;
  QWidget* CpuView() const;
  // Gives the charts `data`'s points, titles and descriptions; the series
  // are made once, so nothing piles up while a run goes on.
  void Draw(const ResultsChartData& data);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
