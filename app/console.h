// The program without its window: --list and --run.
#pragma once

#include <ostream>

#include "app/command_line.h"

// Lists the adapters or runs the benchmark sequence, writing results to
// `out` and progress and messages to `err`; returns the exit code: 0 done,
// 1 a stage failed, 2 a usage error, 128 + the signal when stopped.
int RunConsole(const CommandLine& commandLine, std::ostream& out, std::ostream& err);
