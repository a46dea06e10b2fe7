// The "Benchmark" and "Quit" handlers.
#pragma once

#include <functional>

#include "measure/benchmark_window.h"

// The two stages that a benchmark runs, in this order.
struct BenchmarkStages {
  std::function<void(BenchmarkWindow&)> gpu;
  std::function<void(int32_t threadCount, BenchmarkWindow&)> cpu;
  // What the window's clocks (time since the start, time left) read, in
  // milliseconds; the process clock when null.
  int32_t (*clock)() = nullptr;
};

void OnBenchmark(BenchmarkWindow& window, const BenchmarkStages& stages);
void OnQuit(BenchmarkWindow& window);
