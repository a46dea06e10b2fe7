// A record of one benchmark run, and the JSON document made of it
// (docs/results.schema.json describes the document).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "adapters/adapter_catalogue.h"
#include "app/benchmark_sequence.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "measure/timing_series.h"
#include "platform/system/machine.h"

constexpr int kResultsSchemaVersion = 1;

struct RunRecord {
  std::string time;  // UTC, when the run started
  platform::MachineFacts machine;
  nlohmann::ordered_json adapter;  // null when the selected slot held none
  bool singleThreaded = false;
  int32_t workers = 0;
  TimingSeries gpuSeries{};  // at the end of the GPU stage; gpu.series as it goes
  GpuRunReport gpu;
  std::vector<std::string> gpuFailures;  // the GPU stage's messages
  std::vector<TimingSeries> cpuSeries;   // by worker; the finished slices as it goes
  bool running = false;
  bool stopped = false;
};

// The two stages of the program, with these counts, filling `record` as
// they run: what they are given, what they measure and the messages the GPU
// stage shows. `onChange` runs after each GPU slice and CPU poll, on the
// UI thread. `record` must outlive the stages.
BenchmarkStages RecordingStages(RunRecord* record, const GpuRunCounts& gpu, const CpuRunCounts& cpu,
                                ThreadStarter startThread = StartDetachedThread,
                                std::function<void()> onChange = {});

// The facts of an adapter: slot, name, feature level, compute, ids, type,
// driver and Vulkan version.
nlohmann::ordered_json AdapterJson(int32_t slot, const AdapterInfo& record);

nlohmann::ordered_json ResultsDocument(const RunRecord& record);

// The scores of a record, as the dialog computes them; NaN where a stage
// rests on no sample.
double RecordGpuScore(const RunRecord& record);
double RecordCpuScore(const RunRecord& record);
