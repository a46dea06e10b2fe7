#include "console/console.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "adapters/properties_panel.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "measure/benchmark_sequence.h"
#include "console/console_window.h"
#include "adapters/adapter_facts.h"
#include "record/document_files.h"
#include "record/metrics_text.h"
#include "record/results_document.h"
#include "record/run_session.h"
#include "platform/system/files.h"
#include "platform/system/machine.h"
#include "platform/system/process.h"
#include "platform/system/terminal.h"
#include "platform/system/text.h"
#include "res/resource.h"

namespace {

int UsageError(std::ostream& err, const std::string& sentence) {
  err << "tarnwell: " << sentence << "\n" << kHelpHint;
  return 2;
}

// Flushes `out`; a failed write is said on `err`. Clear errno before the
// writes, so that the reason of the first failure is the one given.
// Why standard output took nothing, from errno as the failed write left it;
// empty when it does not say.
std::string StandardOutputFault() {
  const int e = errno;
  if (platform::StandardOutputWasClosed()) return "it is closed";
  return e != 0 ? std::strerror(e) : "";
}

bool Flushed(std::ostream& out, std::ostream& err) {
  out.flush();
  // Closed at the start, it writes to nothing: that fails as a write does.
  if (out && !platform::StandardOutputWasClosed()) return true;
  const std::string why = StandardOutputFault();
  err << "tarnwell: could not write to standard output" << (why.empty() ? "" : ": " + why) << "\n";
  err.flush();
  return false;
}

int List(bool json, std::ostream& out, std::ostream& err) {
  RunSession noRun;
  ConsoleWindow window(err, false, false, noRun);
  BuildAdapterCatalogue(window);
  nlohmann::ordered_json adapters = nlohmann::ordered_json::array();
  std::string listing;
  for (int32_t slot = 0; AdapterAt(slot) != nullptr; ++slot) {
    adapters.push_back(AdapterJson(slot, *AdapterAt(slot)));
    listing += AdapterListing(slot, *AdapterAt(slot));
  }
  ReleaseAdapterCatalogue();
  errno = 0;
  if (json) {
    out << adapters.dump(2) << "\n";
    return Flushed(out, err) ? 0 : 1;
  }
  if (adapters.empty()) err << "No adapters: no Vulkan driver could be reached.\n";
  out << listing;
  return Flushed(out, err) ? 0 : 1;
}

// Says what an action of the session did: its fault on `err`, what it did
// on `out`; the exit code is the outcome's.
int Report(const Said& said, std::ostream& out, std::ostream& err) {
  if (!said.Done()) {
    err << "tarnwell: " << said.message << ".\n";
    return static_cast<int>(said.outcome);
  }
  errno = 0;
  if (!said.message.empty()) out << said.message << "\n";
  return Flushed(out, err) ? 0 : 1;
}

// Where the console writes what it was asked to, each checked before any
// work and written at the end.
struct Targets {
  platform::CheckedFile json;
  platform::CheckedFile plot;
  platform::CheckedFile metrics;
};

// Draws the picture --plot asked for, if it did; the exit code to give for it.
int Plot(const CommandLine& cl, PictureRequest request, const PictureWriter& picture, Targets& targets,
         std::ostream& err) {
  if (cl.plotPath.empty()) return 0;
  request.path = cl.plotPath;
  request.width = cl.plotWidth;
  request.height = cl.plotHeight;
  std::string bytes, why;
  Said drawn = picture ? picture(request, &bytes) : Said{Outcome::kFailed, "this program draws no pictures"};
  if (drawn.Done() && !platform::WriteFileWhole(targets.plot, bytes, &why)) {
    drawn = {Outcome::kFailed, "could not write the picture " + cl.plotPath + ": " + why};
  }
  if (drawn.Done()) return 0;
  err << "tarnwell: " << drawn.message << ".\n";
  return static_cast<int>(drawn.outcome);
}

// Targets that cannot be written are refused before any work, as --run
// refuses them: 2, whatever the mode.
int RefusedTargets(const CommandLine& cl, Targets* targets, std::ostream& err) {
  std::string why;
  if (cl.json && cl.jsonPath != "-" && !platform::CanWriteFile(cl.jsonPath, &targets->json, &why)) {
    return UsageError(err, "cannot write the results to " + cl.jsonPath + ": " + why + ".");
  }
  if (!cl.plotPath.empty() && !platform::CanWriteFile(cl.plotPath, &targets->plot, &why)) {
    return UsageError(err, "cannot write the picture to " + cl.plotPath + ": " + why + ".");
  }
  if (!cl.metricsPath.empty() && !platform::CanWriteFile(cl.metricsPath, &targets->metrics, &why)) {
    return UsageError(err, "cannot write the metrics to " + cl.metricsPath + ": " + why + ".");
  }
  return 0;
}

// The run's metrics, replacing the file at once (a collector reading it
// sees the old text or the new, never part of one); 0, or 1 with why.
int WriteMetrics(const CommandLine& cl, const nlohmann::ordered_json& doc, Targets& targets, std::ostream& err) {
  if (cl.metricsPath.empty()) return 0;
  std::string why;
  if (platform::WriteFileWhole(targets.metrics, MetricsText(doc, platform::HostName()), &why)) return 0;
  err << "tarnwell: could not write the metrics to " << cl.metricsPath << ": " << why << ".\n";
  return 1;
}

// What a run (or a set) is refused for before it starts: targets that
// cannot be written, a history that cannot keep it when asked to, a
// baseline the history does not hold (read now, as a side). 0 when none.
int RefusedRun(const CommandLine& cl, RunSession& session, Targets* targets, ComparedSide* baseline,
               std::ostream& err) {
  if (const int refused = RefusedTargets(cl, targets, err); refused != 0) return refused;
  if (cl.keep) {
    if (const Said can = session.CheckCanKeep(); !can.Done()) {
      return UsageError(err, "cannot keep the run: " + can.message + ".");
    }
  }
  if (!cl.baseline.empty()) {
    if (const Said read = session.KeptSide(cl.baseline, baseline); !read.Done()) {
      err << "tarnwell: --baseline: " << read.message << ".\n";
      return static_cast<int>(read.outcome);
    }
  }
  return 0;
}

int Run(const CommandLine& cl, std::ostream& out, std::ostream& err, const PictureWriter& picture) {
  Targets targets;
  RunSession session;
  ComparedSide baseline;
  if (const int refused = RefusedRun(cl, session, &targets, &baseline, err); refused != 0) return refused;
  const bool toStdout = cl.json && cl.jsonPath == "-";
  platform::CatchStopSignals(&g_StopRequested);
  ConsoleWindow window(err, platform::StderrIsTerminal(), cl.singleThreaded, session);
  if (cl.inSet) window.InSet(*cl.inSet);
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

  window.BeginRun();
  OnBenchmark(window, {RunGpuBenchmark, RunCpuBenchmark});
  window.FinishRun();
  window.FinishLine();
  ReleaseAdapterCatalogue();

  const RunRecord& record = *session.Finished();
  errno = 0;
  if (!toStdout) out << "GPU " << ScoreLine(record.gpu) << "\n" << "CPU " << ScoreLine(record.cpu) << "\n";
  // Said now, while errno still holds the reason.
  bool written = Flushed(out, err);
  for (const std::string& warning : record.Warnings()) err << "tarnwell: warning: " << warning << "\n";
  int code = 0;
  if (!record.gpu.failures.empty() || !record.cpu.failures.empty()) code = 1;
  if (g_StopRequested.load() != 0) code = 128 + (platform::StopSignal() != 0 ? platform::StopSignal() : 2);
  if (cl.json) {
    if (toStdout) {
      // Standard output gone (closed, or its reader went away): the
      // document is set aside, not lost.
      errno = 0;
      bool sent = !platform::StandardOutputWasClosed();
      if (sent) {
        out << DocumentText(record);
        out.flush();
        sent = static_cast<bool>(out);
      }
      if (!sent) {
        const std::string why = StandardOutputFault();
        err << "tarnwell: "
            << session.SetAsideFinished("could not write the results to standard output: " +
                                        (why.empty() ? std::string("it failed") : why))
                   .message
            << "\n";
        written = false;
      }
    } else if (const Said saved = session.SaveFinishedOrSetAside(targets.json); !saved.Done()) {
      err << "tarnwell: " << saved.message << "\n";
      if (code == 0) code = 1;
    }
  }
  if (cl.keep) {
    // Asked for by the user; a history that cannot take it loses nothing else.
    const Said kept = session.KeepFinished();
    if (!kept.Done()) {
      err << "tarnwell: " << kept.message << "\n";
      if (code == 0) code = 1;
    } else {
      // Standard output holds the document alone when it goes there.
      errno = 0;
      (toStdout ? err << "tarnwell: " : out) << kept.message << "\n";
      if (!toStdout) written = written && Flushed(out, err);
    }
  }
  if (!cl.baseline.empty()) {
    const Comparison c =
        CompareSides(baseline, ComparedSide::One(DocumentOf(record), "this run", session.FinishedKeptAs()),
                     cl.failIfSlower);
    errno = 0;
    // Standard output holds the document alone when it goes there.
    std::ostream& lines = toStdout ? err : out;
    for (const std::string& line : c.lines) lines << line << "\n";
    if (!toStdout) written = written && Flushed(out, err);
    if (!c.gate.Done()) {
      err << "tarnwell: " << c.gate.message << ".\n";
      if (code == 0) code = static_cast<int>(c.gate.outcome);
    }
  }
  if (const int wrote = WriteMetrics(cl, ResultsDocument(record), targets, err); wrote != 0 && code == 0) code = wrote;
  PictureRequest request;
  request.session = &session;
  request.elapsed = session.ElapsedSeconds();
  if (const int drawn = Plot(cl, request, picture, targets, err); drawn != 0 && code == 0) code = drawn;
  if (!written && code == 0) code = 1;
  err.flush();
  return code;
}

// "GPU M1000 (runs differ by 1.2%)": a set's score, the geometric mean of
// its runs', and how much they differ.
std::string SetScoreText(const std::vector<RunDocument>& runs, Stage stage) {
  std::vector<double> scores;
  double logs = 0.0;
  for (const RunDocument& run : runs) {
    const std::optional<double> s = run.Of(stage).score;
    if (!s || !(*s > 0.0)) continue;
    scores.push_back(*s);
    logs += std::log(*s);
  }
  std::string text = std::string(StageLabel(stage)) + " ";
  if (scores.empty()) return text + "N/A";
  text += ScoreText(std::exp(logs / static_cast<double>(scores.size())), runs.front().singleThreaded);
  if (const std::optional<double> spread = RunToRunSpread(scores)) {
    char number[48];
    std::snprintf(number, sizeof number, " (runs differ by %.1f%%)", std::expm1(*spread) * 100.0);
    text += number;
  }
  return text;
}

// --run --repeat K: K whole runs, one after another, each in a fresh
// process of this program, which keeps its own when asked; their documents
// come back here. A stop ends the run going on, as for one run, and starts
// no other.
int RunSet(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  Targets targets;
  RunSession session;
  ComparedSide baseline;
  if (const int refused = RefusedRun(cl, session, &targets, &baseline, err); refused != 0) return refused;
  const bool toStdout = cl.json && cl.jsonPath == "-";
  platform::CatchStopSignals(&g_StopRequested);
  const std::string set = NewSetId();
  ComparedSide made;
  made.name = "this set";
  nlohmann::ordered_json documents = nlohmann::ordered_json::array();
  int code = 0;
  for (int i = 1; i <= cl.repeat && g_StopRequested.load() == 0; ++i) {
    std::vector<std::string> args = {"--run", "--json", "-", "--adapter", std::to_string(cl.adapter), "--in-set",
                                     set + ":" + std::to_string(i) + ":" + std::to_string(cl.repeat)};
    if (cl.singleThreaded) args.push_back("--single-threaded");
    if (cl.keep) args.push_back("--keep");
    std::string text;
    const platform::ChildEnd end = platform::RunThisProgram(args, &text, &g_StopRequested);
    const std::string which = "run " + std::to_string(i) + " of " + std::to_string(cl.repeat);
    if (!end.started) {
      err << "tarnwell: could not start " << which << ": " << end.why << ".\n";
      code = 1;
      break;
    }
    // Refused before any work (its reason is said): the rest would be too.
    if (end.exitCode == 2 && text.empty()) return 2;
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
      err << "tarnwell: " << which << " gave no results.\n";
      code = 1;
      break;
    }
    made.runs.push_back(RunDocument::FromJson(doc));
    made.runNames.push_back(which);
    documents.push_back(doc);
    if (end.exitCode != 0 && code == 0) code = end.exitCode;
  }
  if (g_StopRequested.load() != 0) code = 128 + (platform::StopSignal() != 0 ? platform::StopSignal() : 2);
  if (made.runs.empty()) return code != 0 ? code : 1;
  errno = 0;
  // Standard output holds the documents alone when they go there.
  std::ostream& lines = toStdout ? err : out;
  for (size_t i = 0; i < made.runs.size(); ++i) {
    const RunDocument& run = made.runs[i];
    lines << "Run " << i + 1 << " of " << cl.repeat << ": GPU " << ScoreText(run.gpu.score, run.singleThreaded)
          << ", CPU " << ScoreText(run.cpu.score, run.singleThreaded) << (run.stopped ? " (stopped)" : "") << "\n";
  }
  lines << "Set of " << made.runs.size() << ": " << SetScoreText(made.runs, Stage::kGpu) << ", "
        << SetScoreText(made.runs, Stage::kCpu) << "\n";
  bool written = toStdout || Flushed(out, err);
  if (cl.json) {
    const std::string text = documents.dump(2) + "\n";
    std::string why;
    if (toStdout) {
      errno = 0;
      out << text;
      written = Flushed(out, err);
    } else if (!platform::WriteFileWhole(targets.json, text, &why)) {
      err << "tarnwell: could not write the results to " << cl.jsonPath << ": " << why << ".\n";
      if (code == 0) code = 1;
    }
  }
  if (!cl.baseline.empty()) {
    const Comparison c = CompareSides(baseline, made, cl.failIfSlower);
    errno = 0;
    for (const std::string& line : c.lines) lines << line << "\n";
    if (!toStdout) written = written && Flushed(out, err);
    if (!c.gate.Done()) {
      err << "tarnwell: " << c.gate.message << ".\n";
      if (code == 0) code = static_cast<int>(c.gate.outcome);
    }
  }
  if (!written && code == 0) code = 1;
  err.flush();
  return code;
}

int History(const CommandLine& cl, std::ostream& out, std::ostream& err, const PictureWriter& picture) {
  if (!cl.plotPath.empty()) {
    Targets targets;
    if (const int refused = RefusedTargets(cl, &targets, err); refused != 0) return refused;
    std::vector<TrendPoint> points;
    int64_t runs = 0;
    if (const Said said = RunSession().Trend(&points, cl.limit, cl.since, &runs); !said.Done()) {
      return Report(said, out, err);
    }
    PictureRequest request;
    request.trend = &points;
    request.trendRuns = runs;
    if (const int drawn = Plot(cl, request, picture, targets, err); drawn != 0) return drawn;
    // With a picture asked for, the list goes out only where --json says.
    if (!cl.json) return 0;
  }
  std::vector<HistoryEntry> entries;
  if (const Said said = RunSession().List(&entries, cl.limit, cl.since); !said.Done()) return Report(said, out, err);
  errno = 0;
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
  if (entries.empty() && !cl.since.empty()) err << "No run has been kept since " << cl.since << ".\n";
  if (entries.empty() && cl.since.empty()) err << "No run has been kept yet: tarnwell --run --keep keeps one.\n";
  for (const HistoryEntry& e : entries) out << KeptRunListing(e) << "\n";
  return Flushed(out, err) ? 0 : 1;
}

int Show(const CommandLine& cl, std::ostream& out, std::ostream& err, const PictureWriter& picture) {
  Targets targets;
  if (const int refused = RefusedTargets(cl, &targets, err); refused != 0) return refused;
  std::string doc;
  if (const Said said = RunSession().Show(cl.ids.at(0), &doc); !said.Done()) return Report(said, out, err);
  if (!cl.plotPath.empty() || !cl.metricsPath.empty()) {
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(doc, nullptr, false);
    const std::optional<RunDocument> shown = RunDocument::FromText(doc);
    if (parsed.is_discarded() || !shown) {
      return Report({Outcome::kFailed, "run " + cl.ids.at(0) + " cannot be read"}, out, err);
    }
    if (const int wrote = WriteMetrics(cl, parsed, targets, err); wrote != 0) return wrote;
    if (!cl.plotPath.empty()) {
      PictureRequest request;
      request.shown = &*shown;
      if (const int drawn = Plot(cl, request, picture, targets, err); drawn != 0) return drawn;
    }
    // With a picture or metrics asked for, the document goes out only
    // where --json says.
    if (!cl.json) return 0;
  }
  errno = 0;
  if (cl.json && cl.jsonPath != "-") {
    std::string why;
    if (!platform::WriteFileWhole(targets.json, doc, &why)) {
      return Report({Outcome::kFailed, "could not write " + cl.jsonPath + ": " + why}, out, err);
    }
    return 0;
  }
  out << doc;
  return Flushed(out, err) ? 0 : 1;
}

int Import(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  std::vector<std::string> lines, refused;
  const Said said = RunSession().Import(cl.files, &lines, &refused);
  errno = 0;
  for (const std::string& line : lines) out << line << "\n";
  for (const std::string& why : refused) err << "tarnwell: " << why << ".\n";
  return Report(said, out, err);
}

int Compare(const CommandLine& cl, std::ostream& out, std::ostream& err, const PictureWriter& picture) {
  Targets targets;
  if (const int refused = RefusedTargets(cl, &targets, err); refused != 0) return refused;
  Comparison c;
  const RunSession session;
  const Said said = session.Compare(cl.ids.at(0), cl.ids.at(1), cl.failIfSlower, &c);
  if (!said.Done()) return Report(said, out, err);
  if (!cl.plotPath.empty()) {
    // The second run drawn, the first beside it, as the window compares.
    RunDocument a, b;  // the runs named; their sets are compared
    session.KeptRun(cl.ids[0], &a);
    session.KeptRun(cl.ids[1], &b);
    PictureRequest request;
    request.shown = &b;
    request.past = &a;
    request.shownName = "run " + cl.ids[1];
    request.pastName = "run " + cl.ids[0];
    request.against = std::vector<std::string>(c.lines.begin() + 1, c.lines.end());
    request.against.insert(request.against.begin(), "Against run " + cl.ids[0] + ":");
    if (const int drawn = Plot(cl, request, picture, targets, err); drawn != 0) return drawn;
  }
  errno = 0;
  if (cl.json && cl.jsonPath == "-") {
    out << c.document.dump(2) << "\n";
  } else {
    for (const std::string& line : c.lines) out << line << "\n";
  }
  if (!Flushed(out, err)) return 1;
  if (cl.json && cl.jsonPath != "-") {
    std::string why;
    if (!platform::WriteFileWhole(targets.json, c.document.dump(2) + "\n", &why)) {
      return Report({Outcome::kFailed, "could not write " + cl.jsonPath + ": " + why}, out, err);
    }
  }
  if (!c.gate.Done()) {
    err << "tarnwell: " << c.gate.message << ".\n";
    return static_cast<int>(c.gate.outcome);
  }
  return 0;
}

}  // namespace

int RunConsole(const CommandLine& cl, std::ostream& out, std::ostream& err, const PictureWriter& picture) {
  if (cl.mode != CommandLine::Mode::kRun && cl.mode != CommandLine::Mode::kExit) {
    // Only a run has results to finish on a stop; anything else ends at the
    // first one, or has ended if it came already.
    platform::EndAtFirstStop();
    if (platform::StopSignal() != 0) return 128 + platform::StopSignal();
  }
  switch (cl.mode) {
    case CommandLine::Mode::kList: return List(cl.json, out, err);
    case CommandLine::Mode::kRun: return cl.repeat > 1 ? RunSet(cl, out, err) : Run(cl, out, err, picture);
    case CommandLine::Mode::kHistory: return History(cl, out, err, picture);
    case CommandLine::Mode::kShow: return Show(cl, out, err, picture);
    case CommandLine::Mode::kImport: return Import(cl, out, err);
    case CommandLine::Mode::kForget: return Report(RunSession().Forget(cl.ids.at(0)), out, err);
    case CommandLine::Mode::kCompare: return Compare(cl, out, err, picture);
    case CommandLine::Mode::kExit:
      errno = 0;
      out << cl.out;
      err << cl.err;
      return Flushed(out, err) || cl.exitCode != 0 ? cl.exitCode : 1;
    case CommandLine::Mode::kDialog: break;
  }
  return 2;
}
