// The program without its window: --list and --run.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "record/run_session.h"

// What a picture (--plot) shows: the run the session finished, or a kept
// run's document with the run compared with drawn beside it.
struct PictureRequest {
  const RunSession* session = nullptr;
  int64_t elapsed = 0;                              // seconds the run took
  const nlohmann::ordered_json* shown = nullptr;
  const nlohmann::ordered_json* past = nullptr;
  std::vector<std::string> against;                 // the comparison's lines
  std::string path;
  int width = 0;
  int height = 0;
};
// Draws the picture; the console knows no toolkit, so the program gives it
// this.
using PictureWriter = std::function<Said(const PictureRequest&)>;

// Lists the adapters or runs the benchmark sequence, writing results to
// `out` and progress and messages to `err`; returns the exit code: 0 done,
// 1 a stage failed, 2 a usage error, 128 + the signal when stopped.
int RunConsole(const CommandLine& commandLine, std::ostream& out, std::ostream& err,
               const PictureWriter& picture = {});
