/*
 * Measures time as the distance from a steady clock reading taken at static initialisation, and
 * sleeps or sets priority for the calling thread.
 */
#include "platform/system/clock.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform {

namespace {
const auto g_processStart = std::chrono::steady_clock::now();
}  // namespace

int32_t clock() {
  const auto elapsed = std::chrono::steady_clock::now() - g_processStart;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Keeps the low 32 bits: after 2^31 ms, about 24.8 days, the count turns negative.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
}

void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetCurrentThreadPriority(ThreadPriority priority) {
  // Above normal is a small negative nice value for this thread alone.
  const int nice = priority == ThreadPriority::kAboveNormal ? -2 : 0;
  // getpid() would name the main thread instead.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, tid, nice);
}

}  // namespace platform
