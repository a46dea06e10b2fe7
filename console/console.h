// The program without its window: --list and --run.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "record/picture_request.h"
#include "record/run_session.h"

// Lists the adapters or runs the benchmark sequence, writing results to
// `out` and progress and messages to `err`; returns the exit code: 0 done,
// 1 a stage failed, 2 a usage error, 128 + the signal when stopped.
int RunConsole(const CommandLine& commandLine, std::ostream& out, std::ostream& err,
               const PictureWriter& picture = {});
