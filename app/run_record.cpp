/*
 * Fills a run record while the benchmark runs and turns it into JSON. The GPU stage comes first,
 * since it clears the record and notes the machine, settings and adapter; the CPU stage then adds
 * its workers' series and marks the run as ended. Both drive the real window through a forwarding
 * wrapper, which copies message texts into the record and reports progress. The JSON side reads
 * the record without changing it and writes null for a figure that is not finite.
 */
#include "app/run_record.h"

#include <cmath>
#include <cstdio>

#include "adapters/properties_panel.h"
#include "app/version.h"
#include "platform/graphics/graphics_driver.h"
#include "platform/system/text.h"
#include "res/resource.h"

using json = nlohmann::ordered_json;

namespace {

// Upper case, without prefix or padding: 66 gives "42". Eight digits and the terminator are the
// most a 32-bit value needs.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// A number, or null where it rests on no sample.
json Number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The kept flags come from the same call as the mean, so they show exactly which slices it rests
// on.
json SeriesJson(const TimingSeries& series) {
  KeptSamples kept{};
  const double mean = RobustMean(series, &kept);
  return {{"slicesMs", series}, {"kept", kept}, {"robustMeanMs", Number(mean)}};
}

// The stage's window, with its message boxes written down as well.
class RecordingWindow final : public BenchmarkWindow {
 public:
  // Nothing passed in is owned: the window, the list and the function must all outlive this
  // object, which lives for one stage call.
  RecordingWindow(BenchmarkWindow& inner, std::vector<std::string>* messages, const std::function<void()>& onChange)
      : inner_(inner), messages_(messages), onChange_(onChange) {}
  void SetWindowText(int c, std::u16string_view t) override { inner_.SetWindowText(c, t); }
  void UpdateWindow(int c) override {
    inner_.UpdateWindow(c);
    // The real window is updated first, so the callback runs with the progress already shown. An
    // empty function is skipped.
    if (c == IDC_PROGRESS && onChange_) onChange_();
  }
  void EnableWindow(int c, bool e) override { inner_.EnableWindow(c, e); }
  int GetCheck(int c) override { return inner_.GetCheck(c); }
  void SetRange32(int c, int l, int u) override { inner_.SetRange32(c, l, u); }
  void SetPos(int c, int p) override { inner_.SetPos(c, p); }
  int MessageBox(std::u16string_view text, std::u16string_view caption, unsigned type) override {
    // Written down before the box is shown, so the text is in the record even while the box waits
    // for an answer.
    messages_->push_back(platform::Narrow(text));
    return inner_.MessageBox(text, caption, type);
  }
  bool DispatchPendingMessages() override { return inner_.DispatchPendingMessages(); }
  void RunOffThread(const std::function<void()>& work) override { inner_.RunOffThread(work); }
  void WaitAnswering(uint32_t ms) override { inner_.WaitAnswering(ms); }
  void SetThreadPriority(platform::ThreadPriority p) override { inner_.SetThreadPriority(p); }
  void EndDialog(int result) override { inner_.EndDialog(result); }

 private:
  BenchmarkWindow& inner_;
  std::vector<std::string>* messages_;
  const std::function<void()>& onChange_;
};

}  // namespace

// The counts and the callback are copied into both closures, so the caller's may go away; only the
// record is held by pointer.
BenchmarkStages RecordingStages(RunRecord* record, const GpuRunCounts& gpu, const CpuRunCounts& cpu,
                                ThreadStarter startThread, std::function<void()> onChange) {
  return {
      [record, gpu, onChange](BenchmarkWindow& window) {
        *record = RunRecord{};
        // Set after the reset and before any measuring, so readers take the GPU slices from the
        // live report instead of the still empty gpuSeries.
        record->running = true;
        record->time = platform::UtcTimestamp();
        record->machine = platform::ReadMachineFacts();
        record->singleThreaded = window.GetCheck(IDC_SINGLETHREADED) != 0;
        // Read once, so the slot number written down and the adapter looked up belong together. An
        // empty slot leaves the adapter null.
        const int32_t slot = g_SelectedAdapter;
        if (const AdapterInfo* a = AdapterAt(slot)) record->adapter = AdapterJson(slot, *a);
        RecordingWindow recording(window, &record->gpuFailures, onChange);
        record->gpuSeries = RunGpuBenchmarkWith(recording, gpu, &record->gpu);
      },
      [record, cpu, startThread, onChange](int32_t threads, BenchmarkWindow& window) {
        record->workers = threads;
        RecordingWindow recording(window, &record->gpuFailures, onChange);
        // The workers' slices reach the same vector during the stage, and the returned series
        // replace them at its end.
        record->cpuSeries = RunCpuBenchmarkWith(threads, recording, cpu, startThread, &record->cpuSeries);
        // Read after the CPU stage, so a stop requested during either stage counts. Relaxed order
        // is enough because no other data is read on the strength of this flag.
        record->stopped = g_StopRequested.load(std::memory_order_relaxed) != 0;
        // Cleared before the last callback, so that its listener sees the finished state.
        record->running = false;
        if (onChange) onChange();
      },
  };
}

json AdapterJson(int32_t slot, const AdapterInfo& record) {
  platform::AdapterDetails details;
  platform::GetAdapterDetails(record.m_adapter, &details);
  const char16_t* level = FeatureLevelName(record.m_featureLevel);
  // A braced list of pairs that begin with a string becomes a JSON object, and ordered_json keeps
  // the keys in the order written here.
  return {
      {"slot", slot},
      {"name", platform::Narrow(record.m_name)},
      {"featureLevel", level != nullptr ? json(platform::Narrow(level)) : json(nullptr)},
      {"compute", record.m_computeSupport != 0},
      {"vendorId", Hex(record.m_desc.VendorId)},
      {"deviceId", Hex(record.m_desc.DeviceId)},
      {"subsystemId", Hex(record.m_desc.SubSysId)},
      {"type", details.type},
      {"driver", {{"name", details.driverName}, {"version", details.driverVersion}}},
      {"vulkanVersion", details.apiVersion},
  };
}

double RecordGpuScore(const RunRecord& r) { return GpuScore(r.gpuSeries); }

double RecordCpuScore(const RunRecord& r) {
  // An empty list gives NaN here, without calling CpuScore; the document then shows null.
  if (r.cpuSeries.empty()) return std::nan("");
  return CpuScore(r.cpuSeries);
}

json ResultsDocument(const RunRecord& r) {
  json gpu = SeriesJson(r.gpuSeries);
  gpu["score"] = Number(RecordGpuScore(r));
  // The index counts from 0: a stop with 5 slices run gives 4. A run that was not stopped gives
  // null.
  gpu["stoppedAfterSlice"] = r.gpu.stopped ? json(r.gpu.slicesRun - 1) : json(nullptr);
  gpu["failure"] = r.gpuFailures.empty() ? json(nullptr) : json(r.gpuFailures.front());

  json workers = json::array();
  double total = 0.0;
  for (const TimingSeries& s : r.cpuSeries) {
    workers.push_back(SeriesJson(s));
    total += RobustMean(s);
  }
  // The mean of the workers' means, not of all their slices. One worker whose mean is NaN makes
  // the whole figure null.
  const double mean = r.cpuSeries.empty() ? std::nan("") : total / static_cast<double>(r.cpuSeries.size());
  json cpu = {{"workers", workers}, {"robustMeanMs", Number(mean)}, {"score", Number(RecordCpuScore(r))}};

  return {
      {"schemaVersion", kResultsSchemaVersion},
      {"program", {{"name", "Tarnwell"}, {"version", kProgramVersion}}},
      {"time", r.time},
      {"machine",
       {{"cpuModel", r.machine.cpuModel},
        {"logicalCores", r.machine.logicalCores},
        {"kernel", r.machine.kernel},
        {"os", r.machine.os}}},
      {"adapter", r.adapter},
      {"settings", {{"singleThreaded", r.singleThreaded}, {"workers", r.workers}}},
      {"stopped", r.stopped},
      {"gpu", gpu},
      {"cpu", cpu},
  };
}
