// The program's arguments: none opens the dialog; --list, --run and the
// run history's options work on the console, without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/repetition.h"

struct CommandLine {
  enum class Mode { kDialog, kList, kRun, kHistory, kShow, kImport, kForget, kCompare, kExit };
  Mode mode = Mode::kDialog;
  bool json = false;         // --list --json, or --run --json FILE|-
  std::string jsonPath;      // with --run: a file, or "-" for standard output
  int32_t adapter = 0;       // --adapter SLOT
  bool singleThreaded = false;
  bool keep = false;                // --run --keep: into the run history
  int repeat = 1;                   // --run --repeat K: K whole runs, each in a fresh process
  // One run of a set, as the process making the set asks its children for
  // them (--in-set SET:I:K, not offered to users).
  std::optional<Repetition> inSet;
  std::vector<std::string> ids;     // --show, --forget, --compare: runs as typed
  std::vector<std::string> files;   // --import
  int64_t limit = 0;                // --history --limit N: the newest N; 0: all
  std::string since;                // --history --since DATE: none older
  std::string baseline;             // --run --baseline: a kept run to compare with
  std::optional<double> failIfSlower;  // --fail-if-slower PCT
  std::string metricsPath;          // --metrics FILE: Prometheus text
  std::string plotPath;             // --plot FILE: .png or .svg
  int plotWidth = 1200;             // --plot-size WxH
  int plotHeight = 900;
  // With kExit: what to print (help, version, or a usage error) and the
  // exit code (0, or 2 for a usage error).
  int exitCode = 0;
  std::string out;
  std::string err;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// How many runs --repeat takes.
inline constexpr int kMostRepeats = 20;

// What follows a refusal's one sentence.
inline constexpr const char* kHelpHint = "tarnwell --help shows the options.\n";
