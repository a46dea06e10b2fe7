// The "Benchmark" and "Quit" handlers.
#pragma once

#include <functional>

#include "measure/benchmark_window.h"

// The two stages that a benchmark runs, in this order.
struct BenchmarkStages {
  std::function<void(BenchmarkWindow&)> gpu;
  std::function<void(int32_t threadCount, BenchmarkWindow&)> cpu;
};

// The program's own stages.
BenchmarkStages ProgramStages();

void OnBenchmark(BenchmarkWindow& window, const BenchmarkStages& stages);
void OnQuit(BenchmarkWindow& window);
