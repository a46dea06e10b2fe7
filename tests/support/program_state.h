// The program's globals that tests set (the run counts, the stop flag, the
// selected adapter) as the program starts with them, on entering a scope
// and again on leaving it, so that no test sees another's settings.
#pragma once

#include "adapters/adapter_catalogue.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "measure/benchmark_window.h"

class ScopedProgramState {
 public:
  ScopedProgramState() { Reset(); }
  ~ScopedProgramState() { Reset(); }
  ScopedProgramState(const ScopedProgramState&) = delete;
  ScopedProgramState& operator=(const ScopedProgramState&) = delete;

 private:
  static void Reset() {
    g_GpuRunSeams = GpuRunSeams{};
    g_CpuRunSeams = CpuRunSeams{};
    g_StopRequested = 0;
    g_AbandonRequested = 0;
    g_SelectedAdapter = 0;
  }
};
