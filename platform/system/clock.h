// Time and thread services the stages rely on.
#pragma once

#include <cstdint>

namespace platform {

// Wall-clock milliseconds since the process started, as a signed 32-bit
// count. (The C library's clock() is processor time and is never used.)
int32_t clock();

void Sleep(uint32_t milliseconds);

enum class ThreadPriority { kNormal, kAboveNormal };

// Changes the calling thread's scheduling priority. A refusal by the system
// (an unprivileged user may not raise it) is ignored.
void SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace platform
