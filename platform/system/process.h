// This program run again as a child: each run of a set starts afresh, with
// nothing of the runs before it in its memory, caches or driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ChildEnd {
  bool started = false;
  int exitCode = 0;  // as a shell gives it: 128 + n for a child ended by signal n
  std::string why;   // when it could not be started or read
};

// Runs this program's own executable with `args`, its standard output read
// into `out` and its standard error the caller's. While it runs, a stop
// seen in `stop` is passed on to it once, as the stop signal caught (the
// child then finishes as a stopped run does).
ChildEnd RunThisProgram(const std::vector<std::string>& args, std::string* out, const std::atomic<int32_t>* stop);

}  // namespace platform
