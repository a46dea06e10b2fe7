#include "app/console.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include "adapters/properties_panel.h"
#include "app/benchmark_sequence.h"
#include "app/console_window.h"
#include "app/results_document.h"
#include "app/run_record.h"
#include "platform/system/machine.h"
#include "platform/system/text.h"
#include "res/resource.h"

namespace {

int UsageError(std::ostream& err, const std::string& sentence) {
  err << "tarnwell: " << sentence << "\n\n" << UsageText();
  return 2;
}

// "M581", or "M581 (stopped)" when the stop cut the stage short.
std::string ScoreLine(const StageRecord& stage) {
  return stage.ScoreText() + (stage.stopSeen && stage.score ? " (stopped)" : "");
}

// Flushes `out`; a failed write is said on `err`. Clear errno before the
// writes, so that the reason of the first failure is the one given.
bool Flushed(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return true;
  const int e = errno;
  err << "tarnwell: could not write to standard output" << (e != 0 ? std::string(": ") + std::strerror(e) : "")
      << "\n";
  err.flush();
  return false;
}

int List(bool json, std::ostream& out, std::ostream& err) {
  ConsoleWindow window(err, false, false);
  BuildAdapterCatalogue(window);
  nlohmann::ordered_json adapters = nlohmann::ordered_json::array();
  for (int32_t slot = 0; AdapterAt(slot) != nullptr; ++slot) adapters.push_back(AdapterJson(slot, *AdapterAt(slot)));
  ReleaseAdapterCatalogue();
  errno = 0;
  if (json) {
    out << adapters.dump(2) << "\n";
    return Flushed(out, err) ? 0 : 1;
  }
  if (adapters.empty()) err << "No adapters: no Vulkan driver could be reached.\n";
  for (const auto& a : adapters) {
    out << a["slot"].get<int>() << ": " << a["name"].get<std::string>() << "\n"
        << "   feature level " << (a["featureLevel"].is_null() ? "none" : a["featureLevel"].get<std::string>())
        << ", DirectCompute " << (a["compute"].get<bool>() ? "YES" : "NO") << "\n"
        << "   vendor " << a["vendorId"].get<std::string>() << ", device " << a["deviceId"].get<std::string>()
        << ", subsystem " << a["subsystemId"].get<std::string>() << " (hex), " << a["type"].get<std::string>()
        << "\n"
        << "   driver " << a["driver"]["name"].get<std::string>() << " " << a["driver"]["version"].get<std::string>()
        << ", Vulkan " << a["vulkanVersion"].get<std::string>() << "\n";
  }
  return Flushed(out, err) ? 0 : 1;
}

int Run(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  const bool toStdout = cl.json && cl.jsonPath == "-";
  std::string why;
  if (cl.json && !toStdout && !platform::CanWriteFile(cl.jsonPath, &why)) {
    return UsageError(err, "cannot write the results to " + cl.jsonPath + ": " + why + ".");
  }
  platform::CatchStopSignals(&g_StopRequested);
  ConsoleWindow window(err, platform::StderrIsTerminal(), cl.singleThreaded);
  BuildAdapterCatalogue(window);
  int32_t adapters = 0;
  while (AdapterAt(adapters) != nullptr) ++adapters;
  // With no adapter at all the GPU stage says so, as in the window, and the
  // CPU stage still runs.
  if (adapters > 0 && AdapterAt(cl.adapter) == nullptr) {
    ReleaseAdapterCatalogue();
    return UsageError(err, "--adapter takes a slot number from 0 to " + std::to_string(adapters - 1) +
                               "; tarnwell --list shows the slots.");
  }
  g_SelectedAdapter = cl.adapter;

  RunRecord record = RunRecord::Begin(cl.singleThreaded);
  window.KeepRecord(&record);
  OnBenchmark(window, ProgramStages());
  record.Finish();
  window.FinishLine();
  ReleaseAdapterCatalogue();

  errno = 0;
  if (!toStdout) out << "GPU " << ScoreLine(record.gpu) << "\n" << "CPU " << ScoreLine(record.cpu) << "\n";
  out.flush();
  for (const std::string& warning : record.Warnings()) err << "tarnwell: warning: " << warning << "\n";
  int code = 0;
  if (!record.gpu.failures.empty() || !record.cpu.failures.empty()) code = 1;
  if (g_StopRequested.load() != 0) code = 128 + (platform::StopSignal() != 0 ? platform::StopSignal() : 2);
  if (cl.json) {
    const std::string text = ResultsDocument(record).dump(2) + "\n";
    if (toStdout) {
      out << text;
    } else if (!platform::WriteFileWhole(cl.jsonPath, text, &why)) {
      err << "tarnwell: could not write " << cl.jsonPath << ": " << why << "\n";
      if (code == 0) code = 1;
    }
  }
  if (!Flushed(out, err) && code == 0) code = 1;
  return code;
}

}  // namespace

int RunConsole(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  switch (cl.mode) {
    case CommandLine::Mode::kList: return List(cl.json, out, err);
    case CommandLine::Mode::kRun: return Run(cl, out, err);
    case CommandLine::Mode::kExit:
      errno = 0;
      out << cl.out;
      err << cl.err;
      return Flushed(out, err) || cl.exitCode != 0 ? cl.exitCode : 1;
    case CommandLine::Mode::kDialog: break;
  }
  return 2;
}
