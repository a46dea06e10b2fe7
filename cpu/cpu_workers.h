// The CPU stage: worker threads timing the kernel, watched by the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "cpu/cpu_kernel.h"
#include "measure/timing_series.h"

class BenchmarkWindow;

// Shared between one worker (the only writer) and the UI thread. The worker
// clears `running` last, with release ordering; once the UI thread reads it
// as 0 (acquire), every sample and the final progress are visible.
// `slicesDone` is released after each sample: the samples it counts can be
// read.
struct CpuWorkerRecord {
  TimingSeries samples{};
  std::atomic<int32_t> progress{0};
  std::atomic<int32_t> running{1};
  int32_t threadCount = 0;
  // Ours, after the fields the stage was given: slices this worker timed.
  std::atomic<int32_t> slicesDone{0};
};

// Starts `body` on a new thread at normal priority, kept by nobody. Returns
// false when no thread could be started.
using ThreadStarter = std::function<bool(std::function<void()> body)>;

bool StartDetachedThread(std::function<void()> body);

// The stage's seams: how much work a slice holds, and for tests another
// clock, another kernel, a look at each record after each slice (on the
// worker's thread) and another way of starting threads; null or empty, the
// real ones and none. The program always runs the defaults; tests set them
// here, since RunCpuBenchmark and CpuWorkerProc take only their arguments.
constexpr int kCpuTimedGroupsOf8 = 1000;
struct CpuRunSeams {
  int slices = kSlicesPerSeries;
  int warmupCalls = 10;
  int timedGroupsOf8 = kCpuTimedGroupsOf8;
  int32_t (*clock)() = nullptr;
  void (*kernel)(Float2* const srcTable[8], Float2** dstTable) = nullptr;
  void (*afterSlice)(const CpuWorkerRecord&, int slice) = nullptr;
  ThreadStarter startThread;
};
// The kernel calls of a slice the program times: 8,000.
constexpr int kCpuCallsPerSlice = kCpuTimedGroupsOf8 * 8;

// What RunCpuBenchmark and CpuWorkerProc run with.
extern CpuRunSeams g_CpuRunSeams;

uint32_t CpuWorkerProc(CpuWorkerRecord* record);

void RunCpuBenchmark(int32_t threadCount, BenchmarkWindow& dialog);
