#include "measure/benchmark_sequence.h"

#include "res/resource.h"

void OnBenchmark(BenchmarkWindow& window, const BenchmarkStages& stages) {
  window.EnableWindow(IDOK, false);
  window.UpdateWindow(IDOK);
  window.EnableWindow(IDC_SINGLETHREADED, false);
  window.UpdateWindow(IDC_SINGLETHREADED);
  window.SetThreadPriority(platform::ThreadPriority::kAboveNormal);

  const int32_t threadCount = window.GetCheck(IDC_SINGLETHREADED) != 0 ? 1 : kMultiThreadedWorkers;

  stages.gpu(window);
  // A stop (Stop, or a signal) during the GPU stage ends the run: the CPU
  // stage is not begun. Quit's stop lets it begin, and end at once.
  if (g_StopRequested.load(std::memory_order_relaxed) == 0 || g_AbandonRequested.load(std::memory_order_relaxed) != 0) {
    stages.cpu(threadCount, window);
  }

  window.SetThreadPriority(platform::ThreadPriority::kNormal);
  window.EnableWindow(IDOK, true);
  window.UpdateWindow(IDOK);
  window.EnableWindow(IDC_SINGLETHREADED, true);
  window.UpdateWindow(IDC_SINGLETHREADED);
  window.SetWindowText(IDC_STATUS, u"");
  window.UpdateWindow(IDC_STATUS);
}

void OnQuit(BenchmarkWindow& window) {
  g_AbandonRequested.store(1, std::memory_order_relaxed);
  g_StopRequested.store(1, std::memory_order_relaxed);
  window.SetThreadPriority(platform::ThreadPriority::kNormal);
  window.EndDialog(IDCANCEL);
}
