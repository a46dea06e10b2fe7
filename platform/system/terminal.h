// The terminal a console run reports to, and the signals that stop it.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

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
// SIGINT and SIGTERM end the process at once, as they usually do, with
// SIGPIPE still ignored: for work that has nothing to finish on a stop.
void EndAtFirstStop();
// What a stop signal writes to standard error; `text` must outlive its use.
void SetStopNotice(const char* text);
// The first stop signal caught, or 0.
int StopSignal();

// Standard input, output and error that were closed when the program
// started are opened on /dev/null, so that no file the program opens takes
// their place and receives what was meant for them. Called first thing.
void KeepStandardStreamsOpen();
// Whether standard output was closed when the program started: what is
// meant for it reaches no one.
bool StandardOutputWasClosed();

}  // namespace platform
