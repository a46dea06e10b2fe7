// The "Benchmark" and "Quit" handlers and the conventions both stages share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "app/benchmark_window.h"

// Set to 1 by "Quit" and never cleared. Read by the UI thread and by every
// CPU worker; nothing is ordered by it beyond its own value.
extern std::atomic<int32_t> g_StopRequested;

constexpr int32_t kMultiThreadedWorkers = 12;

// The two stages that a benchmark runs, in this order.
struct BenchmarkStages {
  std::function<void(BenchmarkWindow&)> gpu;
  std::function<void(int32_t threadCount, BenchmarkWindow&)> cpu;
};

// Dispatches the UI thread's pending messages until none is left; never waits.
void DrainPendingMessages(BenchmarkWindow& window);

void OnBenchmark(BenchmarkWindow& window, const BenchmarkStages& stages);
void OnQuit(BenchmarkWindow& window);
