/*
 * Carries out the console modes: RunConsole picks a handler by mode, and what the handler returns
 * is the exit code. Results go to `out`, while progress, warnings and errors go to `err`, so that
 * the results can be piped. Flushed checks the results at the end, so that lost output turns an
 * exit code of 0 into 1. Run drives the benchmark through a ConsoleWindow and gathers its outcome
 * in a RunRecord; the history handlers work on kept results documents, found by run id.
 */
#include "app/console.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "adapters/properties_panel.h"
#include "app/benchmark_sequence.h"
#include "app/console_window.h"
#include "history/compare.h"
#include "history/run_history.h"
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
  // A stage stopped before it had a score shows its ScoreText alone.
  return stage.ScoreText() + (stage.stopSeen && stage.score ? " (stopped)" : "");
}

// Flushes `out`; a failed write is said on `err`. Clear errno before the
// writes, so that the reason of the first failure is the one given.
bool Flushed(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return true;
  // Copied before the writes to `err`, which may change errno. 0 means that no reason is known,
  // and none is given.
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
  // The facts are copied into JSON here, so the catalogue can be released before anything is
  // printed; the text form below reads the same values back.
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
  // Tried before the benchmark, so that a path that cannot be written costs a usage error and not
  // a whole run.
  if (cl.json && !toStdout && !platform::CanWriteFile(cl.jsonPath, &why)) {
    return UsageError(err, "cannot write the results to " + cl.jsonPath + ": " + why + ".");
  }
  platform::CatchStopSignals(&g_StopRequested);
  ConsoleWindow window(err, platform::StderrIsTerminal(), cl.singleThreaded);
  BuildAdapterCatalogue(window);
  // Slots are filled from 0 without gaps, so the count is also the first slot that is refused:
  // with 2 adapters, slot 2 is an error and the message says "from 0 to 1".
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
  // The window passes the notes of the run on to this record, so it has to be attached before
  // OnBenchmark starts and must outlive the run.
  window.KeepRecord(&record);
  OnBenchmark(window, ProgramStages());
  record.Finish();
  window.FinishLine();
  // From here on AdapterAt returns null for every slot; what follows must take its facts from the
  // record.
  ReleaseAdapterCatalogue();

  errno = 0;
  // Left out when the document goes to standard output, which must then hold JSON and nothing
  // else.
  if (!toStdout) out << "GPU " << ScoreLine(record.gpu) << "\n" << "CPU " << ScoreLine(record.cpu) << "\n";
  out.flush();
  for (const std::string& warning : record.Warnings()) err << "tarnwell: warning: " << warning << "\n";
  int code = 0;
  if (!record.gpu.failures.empty() || !record.cpu.failures.empty()) code = 1;
  // A stop outranks a failed stage. Signal 2 gives 130, and so does a stop with no signal
  // recorded. The steps below only raise 0 to 1, so they do not hide a code set here.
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
  if (cl.keep) {
    // Asked for by the user; a history that cannot take it loses nothing else.
    std::string error, notice;
    const std::string path = DefaultHistoryPath();
    const auto history = RunHistory::Open(path, true, &error, &notice);
    std::optional<int64_t> id;
    // The history gets the same text as a results file would, whether or not --json was given.
    if (history) id = history->Keep(ResultsDocument(record).dump(2) + "\n", &error);
    if (id) {
      err << "tarnwell: kept as run " << *id << " in " << path << "\n";
    } else {
      err << "tarnwell: " << (notice.empty() ? error : notice) << "\n";
      if (code == 0) code = 1;
    }
  }
  if (!Flushed(out, err) && code == 0) code = 1;
  return code;
}

// Opens the run history for reading; null, said on `err`, when there is none.
std::unique_ptr<RunHistory> OpenHistory(bool create, std::ostream& err) {
  // A notice is tested apart from the null result, so it is said even when the history did open.
  std::string error, notice;
  auto history = RunHistory::Open(DefaultHistoryPath(), create, &error, &notice);
  if (!history) err << "tarnwell: " << error << "\n";
  if (!notice.empty()) err << "tarnwell: " << notice << "\n";
  return history;
}

// A run's id as typed: decimal digits only.
std::optional<int64_t> RunId(const std::string& text) {
  // At most 18 digits keep stoll in range, as the largest int64_t has 19. Signs, blanks and an
  // empty text give no id.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(text);
}

std::string Score(const std::optional<double>& score, bool single) {
  if (!score) return "N/A";
  // The fraction is cut off, not rounded: 581.9 gives "M581", or "S581" for a single-threaded run.
  return (single ? "S" : "M") + std::to_string(static_cast<long long>(*score));
}

int History(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  errno = 0;
  std::vector<HistoryEntry> entries;
  // A history that does not exist yet is no error: the list stays empty, which gives [] as JSON or
  // a hint on `err` otherwise, and the exit code is still 0.
  if (std::filesystem::exists(DefaultHistoryPath())) {
    const auto history = OpenHistory(false, err);
    if (!history) return 1;
    std::string error;
    entries = history->List(&error);
    if (!error.empty()) {
      err << "tarnwell: " << error << "\n";
      return 1;
    }
  }
  if (cl.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const HistoryEntry& e : entries) {
      list.push_back({{"id", e.id}, {"time", e.time}, {"adapter", e.adapter}, {"driver", e.driver},
                      {"singleThreaded", e.singleThreaded}, {"workers", e.workers},
                      {"gpuScore", e.gpuScore ? nlohmann::ordered_json(*e.gpuScore) : nullptr},
                      {"cpuScore", e.cpuScore ? nlohmann::ordered_json(*e.cpuScore) : nullptr}, {"stopped", e.stopped}});
    }
    out << list.dump(2) << "\n";
    return Flushed(out, err) ? 0 : 1;
  }
  if (entries.empty()) err << "No run has been kept yet: tarnwell --run --keep keeps one.\n";
  for (const HistoryEntry& e : entries) {
    char line[160];
    // Only the short columns go through the fixed buffer; adapter and driver names, whose length
    // is open, are streamed after it. The blank after "worker" makes it as wide as "workers".
    std::snprintf(line, sizeof line, "%4lld  %s  GPU %-9s CPU %-9s %2d %s%s", static_cast<long long>(e.id),
                  e.time.c_str(), Score(e.gpuScore, e.singleThreaded).c_str(), Score(e.cpuScore, e.singleThreaded).c_str(),
                  e.workers, e.workers == 1 ? "worker " : "workers", e.stopped ? "   stopped" : "");
    out << line << "\n      " << (e.adapter.empty() ? std::string("no adapter") : e.adapter)
        << (e.driver.empty() ? "" : ", driver " + e.driver) << "\n";
  }
  return Flushed(out, err) ? 0 : 1;
}

// The kept document of run `text`, or none with the reason said.
std::optional<std::string> KeptDocument(const RunHistory& history, const std::string& text, std::ostream& err) {
  const auto id = RunId(text);
  std::string error;
  std::optional<std::string> doc;
  // An id that is not a number skips the lookup and leaves `error` empty, so it gets the same
  // message as an unknown run.
  if (id) doc = history.Document(*id, &error);
  if (!doc) {
    err << "tarnwell: " << (error.empty() ? "there is no run " + text + " in the history" : error)
        << "; tarnwell --history lists the kept runs.\n";
  }
  return doc;
}

// Writes the stored text as it is, without parsing it. cl.ids must hold an id, since at() throws
// otherwise. An exit code of 2 means there was nothing to show, 1 that writing failed.
int Show(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  const auto history = OpenHistory(false, err);
  if (!history) return 2;
  const auto doc = KeptDocument(*history, cl.ids.at(0), err);
  if (!doc) return 2;
  errno = 0;
  if (cl.json && cl.jsonPath != "-") {
    std::string why;
    if (!platform::WriteFileWhole(cl.jsonPath, *doc, &why)) {
      err << "tarnwell: could not write " << cl.jsonPath << ": " << why << "\n";
      return 1;
    }
    return 0;
  }
  out << *doc;
  return Flushed(out, err) ? 0 : 1;
}

int Import(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  // Every file is read and checked before any is kept.
  std::vector<std::string> documents;
  for (const std::string& file : cl.files) {
    std::ifstream in(file);
    if (!in) {
      err << "tarnwell: cannot read " << file << ": " << std::strerror(errno) << "\n";
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string why;
    if (!CheckResultsDocument(text.str(), &why)) {
      err << "tarnwell: " << file << " is not a Tarnwell results document: " << why << "; nothing was kept.\n";
      return 2;
    }
    documents.push_back(text.str());
  }
  const auto history = OpenHistory(true, err);
  if (!history) return 1;
  errno = 0;
  // documents[i] belongs to cl.files[i], because the loop above adds one document per file or
  // returns. The first Keep that fails ends the import; files before it have already been kept.
  for (size_t i = 0; i < documents.size(); ++i) {
    std::string error;
    const auto id = history->Keep(documents[i], &error);
    if (!id) {
      err << "tarnwell: " << cl.files[i] << ": " << error << "\n";
      return 1;
    }
    out << cl.files[i] << ": kept as run " << *id << "\n";
  }
  return Flushed(out, err) ? 0 : 1;
}

int Forget(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  const auto history = OpenHistory(false, err);
  if (!history) return 2;
  const auto id = RunId(cl.ids.at(0));
  std::string error;
  // `id` is tested first, so *id is read only when it holds a number. An empty `error` afterwards
  // means there is no such run and gives 2; an error reported by the history gives 1.
  if (!id || !history->Forget(*id, &error)) {
    err << "tarnwell: " << (error.empty() ? "there is no run " + cl.ids[0] + " in the history" : error)
        << "; tarnwell --history lists the kept runs.\n";
    return error.empty() ? 2 : 1;
  }
  errno = 0;
  out << "Run " << *id << " forgotten.\n";
  return Flushed(out, err) ? 0 : 1;
}

int Compare(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  const auto history = OpenHistory(false, err);
  if (!history) return 2;
  const auto a = KeptDocument(*history, cl.ids.at(0), err);
  if (!a) return 2;
  const auto b = KeptDocument(*history, cl.ids.at(1), err);
  if (!b) return 2;
  // parse() throws on malformed text. Run stores a document it has just dumped, and Import one
  // that passed CheckResultsDocument.
  const nlohmann::json docA = nlohmann::json::parse(*a);
  const nlohmann::json docB = nlohmann::json::parse(*b);
  errno = 0;
  out << "Run " << cl.ids[0] << " (" << docA["time"].get<std::string>() << ") against run " << cl.ids[1] << " ("
      << docB["time"].get<std::string>() << "):\n";
  out << ComparisonLine("GPU", CompareStage(docA, docB, "gpu")) << "\n";
  out << ComparisonLine("CPU", CompareStage(docA, docB, "cpu")) << "\n";
  return Flushed(out, err) ? 0 : 1;
}

}  // namespace

int RunConsole(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  switch (cl.mode) {
    case CommandLine::Mode::kList: return List(cl.json, out, err);
    case CommandLine::Mode::kRun: return Run(cl, out, err);
    case CommandLine::Mode::kHistory: return History(cl, out, err);
    case CommandLine::Mode::kShow: return Show(cl, out, err);
    case CommandLine::Mode::kImport: return Import(cl, out, err);
    case CommandLine::Mode::kForget: return Forget(cl, out, err);
    case CommandLine::Mode::kCompare: return Compare(cl, out, err);
    case CommandLine::Mode::kExit:
      errno = 0;
      out << cl.out;
      err << cl.err;
      // The flush happens whatever the code is. Help, with code 0, becomes 1 when its text could
      // not be written; a usage error stays 2.
      return Flushed(out, err) || cl.exitCode != 0 ? cl.exitCode : 1;
    case CommandLine::Mode::kDialog: break;
  }
  return 2;
}
