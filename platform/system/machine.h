// The machine a run happened on, the time, files and the terminal: what a
// record of a run and the console need from the operating system.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

struct MachineFacts {
  std::string cpuModel;  // empty when the system does not say
  uint32_t logicalCores = 0;
  std::string kernel;    // "Linux 6.1.0-13-amd64"
  std::string os;        // "Debian GNU/Linux 12 (bookworm)"
};
MachineFacts ReadMachineFacts();

// Now, in UTC, as "2026-12-15T08:12:00Z".
std::string UtcTimestamp();

// Writes `text` to `path` whole or not at all: a temporary file beside it,
// then a rename. False with `error` set when it cannot.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string* error);
// Whether a file can be created at `path` (the check leaves nothing behind).
bool CanWriteFile(const std::string& path, std::string* error);

bool StderrIsTerminal();
// Columns of the terminal on standard error; 80 when it does not say.
int TerminalColumns();

// SIGINT and SIGTERM set `flag` to 1 and remember which came; a second one
// ends the process at once, with 128 + its number.
void CatchStopSignals(std::atomic<int32_t>* flag);
// The first stop signal caught, or 0.
int StopSignal();

}  // namespace platform
