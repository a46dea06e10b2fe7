/*
 * Times a compute kernel on several detached threads at once while the calling thread keeps the
 * window responsive. Each worker fills its own record, and the caller polls those records through
 * atomics for progress and finished slices, then turns the samples into a score. Nobody joins the
 * threads, so the `running` flag alone tells when a record may be destroyed.
 */
#include "cpu/cpu_workers.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "measure/benchmark_window.h"
#include "cpu/cpu_kernel.h"
#include "platform/system/clock.h"
#include "platform/system/machine_state.h"
#include "platform/system/text.h"
#include "res/resource.h"

namespace {

constexpr uint32_t kPollIntervalMs = 100;

}  // namespace

CpuRunSeams g_CpuRunSeams;

uint32_t CpuWorkerProc(CpuWorkerRecord* record) {
  // Read before the record is finished, so before the stage can return.
  const CpuRunSeams& counts = g_CpuRunSeams;
  // `counts` refers to the global itself, so the seams must not be changed while a worker runs.
  int32_t (*const clock)() = counts.clock != nullptr ? counts.clock : platform::clock;
  auto* const kernel = counts.kernel != nullptr ? counts.kernel : CpuFftKernel;
  CpuKernelData data;
  for (int k = 0; k < counts.slices; ++k) {
    // Warm-up calls run before the clock is read, so they are left out of the sample.
    for (int i = 0; i < counts.warmupCalls; ++i) kernel(data.srcTable, data.dstTable);
    const int32_t start = clock();
    bool abandoned = false;
    for (int g = 0; g < counts.timedGroupsOf8; ++g) {
      // Quit in the window: the rest of the slice would be seen by nobody.
      if (g % kAbandonCheckGroups == 0 && g_AbandonRequested.load(std::memory_order_relaxed) != 0) {
        abandoned = true;
        break;
      }
      for (int i = 0; i < 8; ++i) kernel(data.srcTable, data.dstTable);
    }
    // An abandoned slice stores no sample and does not raise `slicesDone`.
    if (abandoned) break;
    // Unsigned subtraction stays correct when the clock wraps: from 2147483640 to -2147483646
    // gives 10.
    record->samples[static_cast<size_t>(k)] = static_cast<uint32_t>(clock()) - static_cast<uint32_t>(start);
    record->slicesDone.store(k + 1, std::memory_order_release);
    record->progress.store((100 * k) / kSlicesPerSeries, std::memory_order_relaxed);
    if (counts.afterSlice != nullptr) counts.afterSlice(*record, k);
    // A stop is looked at only between slices, so the slice just timed is kept; abandoning cuts in
    // mid-slice.
    if (g_StopRequested.load(std::memory_order_relaxed) != 0) break;
  }
  record->progress.store(100, std::memory_order_release);
  record->running.store(0, std::memory_order_release);  // last access to the record
  return 0;
}

namespace {

// A false result means every flag was read as 0 with acquire, so all samples are visible to the
// caller. A true result may come after reading only some of the flags.
bool AnyRunning(const std::vector<std::unique_ptr<CpuWorkerRecord>>& records) {
  bool any = false;
  for (const auto& r : records) any = any || r->running.load(std::memory_order_acquire) != 0;
  return any;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body) {
  try {
    // A new thread inherits its creator's priority: the UI thread runs above
    // normal during a benchmark, the workers at normal.
    std::thread([body = std::move(body)] {
      platform::SetCurrentThreadPriority(platform::ThreadPriority::kNormal);
      body();
      platform::NoteThreadEnding(platform::MachineFiles());
    }).detach();
    // The thread now owns `body`, but whatever `body` points to must outlive it.
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

namespace {

// Notes the slices each worker has finished and that were not noted yet.
void NoteFinishedSlices(BenchmarkWindow& dialog, const std::vector<std::unique_ptr<CpuWorkerRecord>>& records,
                        std::vector<int>& noted) {
  for (size_t w = 0; w < records.size(); ++w) {
    const CpuWorkerRecord& record = *records[w];
    const int32_t done = std::min(record.slicesDone.load(std::memory_order_acquire), kSlicesPerSeries);
    // `i` is a reference into `noted`, so the count carries over between polls and no slice is
    // noted twice. With 1 noted and 3 done, slices 1 and 2 are noted and the entry becomes 3.
    for (int& i = noted[w]; i < done; ++i) {
      const uint32_t ms = record.samples[static_cast<size_t>(i)];
      if (ms == 0) continue;  // never run
      dialog.Note(SliceTimed{Stage::kCpu, static_cast<int32_t>(w), i, ms});
    }
  }
}

}  // namespace

void RunCpuBenchmark(int32_t threadCount, BenchmarkWindow& dialog) {
  const ThreadStarter startThread = g_CpuRunSeams.startThread ? g_CpuRunSeams.startThread : StartDetachedThread;
  dialog.Note(StageStarted{Stage::kCpu, -1, threadCount, g_CpuRunSeams.slices});
  dialog.SetWindowText(IDC_STATUS, u"CPU: running");
  dialog.UpdateWindow(IDC_STATUS);
  dialog.SetPos(IDC_PROGRESS, 0);
  dialog.SetRange32(IDC_PROGRESS, 0, kProgressRange);
  dialog.UpdateWindow(IDC_PROGRESS);

  // Workers keep raw pointers to these records; each is allocated separately and must live until
  // its `running` is 0.
  std::vector<std::unique_ptr<CpuWorkerRecord>> records;
  records.reserve(static_cast<size_t>(threadCount));
  for (int32_t i = 0; i < threadCount; ++i) {
    records.push_back(std::make_unique<CpuWorkerRecord>());
    records.back()->threadCount = threadCount;
  }

  for (auto& r : records) {
    CpuWorkerRecord* record = r.get();
    if (!startThread([record] { CpuWorkerProc(record); })) {
      // Never started: finished, with no samples.
      record->progress.store(100, std::memory_order_relaxed);
      record->running.store(0, std::memory_order_release);
    }
  }

  std::vector<int> noted(records.size(), 0);
  bool stopped = false;
  for (;;) {
    if (g_StopRequested.load(std::memory_order_relaxed) != 0) {
      stopped = true;
      dialog.Note(StopSeen{Stage::kCpu, -1});
      break;
    }
    // Read before progress and slices: when it is false, this last pass already sees every
    // worker's final values, and the bar reaches its end before the loop breaks.
    const bool anyRunning = AnyRunning(records);
    uint32_t total = 0;
    for (const auto& r : records) {
      total += static_cast<uint32_t>(r->progress.load(std::memory_order_relaxed));
    }
    // Needs a `threadCount` of at least 1. Two workers at 100 and 50 show 75.
    const uint32_t average = total / static_cast<uint32_t>(threadCount);
    NoteFinishedSlices(dialog, records, noted);
    dialog.SetPos(IDC_PROGRESS, static_cast<int>(average * kProgressRange / 100));
    dialog.UpdateWindow(IDC_PROGRESS);
    dialog.SetWindowText(IDC_STATUS, platform::Format(u"CPU: running %ld%%", average));
    dialog.UpdateWindow(IDC_STATUS);
    DrainPendingMessages(dialog);
    // The 100 ms between polls answer input as the drain does.
    dialog.WaitAnswering(kPollIntervalMs);
    if (!anyRunning) break;
  }

  // After a stop the workers may still be inside a slice, and returning now would free records
  // they write to.
  if (stopped) {
    while (AnyRunning(records)) platform::Sleep(kPollIntervalMs);
  }

  // Picks up slices that finished during the wait after a stop.
  NoteFinishedSlices(dialog, records, noted);

  std::vector<TimingSeries> series;
  series.reserve(records.size());
  // A worker that never started contributes a series still at its initial zeros.
  for (const auto& r : records) series.push_back(r->samples);
  ShowScore(dialog, IDC_CPU_SCORE, CpuScore(series), BasisOf(series));
}
