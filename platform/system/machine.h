// The machine a run happened on, files and the terminal: what a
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
// This machine's name on the network; empty when it has none.
std::string HostName();

// Writes `text` to what `path` names, symbolic links followed. A file is
// replaced whole or not at all (a temporary file beside it, then a rename),
// keeping its mode and owner; a new one gets 0666 less the umask. A file
// with other hard links is rewritten in place, and a device, pipe or
// terminal written directly. False with `error` set when it cannot.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string* error);
// Whether WriteFileWhole could write `path` now (the check writes nothing):
// not a folder, and its folder exists and can be written.
bool CanWriteFile(const std::string& path, std::string* error);

// Standard error is a terminal that can redraw a line (TERM is not dumb).
bool StderrIsTerminal();
// Columns of the terminal on standard error; 80 when it does not say.
int TerminalColumns();

// SIGINT and SIGTERM set `flag` to 1, remember which came and write the
// stop notice, if any, to standard error; a second one ends the process at
// once, with 128 + its number. SIGPIPE is ignored from then on.
void CatchStopSignals(std::atomic<int32_t>* flag);
// The signals' usual actions again.
void RestoreStopSignals();
// What a stop signal writes to standard error; `text` must outlive its use.
void SetStopNotice(const char* text);
// The first stop signal caught, or 0.
int StopSignal();

}  // namespace platform
