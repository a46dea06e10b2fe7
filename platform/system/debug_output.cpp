/*
 * Writes text to standard error and flushes it; null is ignored.
 */
#include "platform/system/debug_output.h"

#include <cstdio>

namespace platform {

void OutputDebugStringA(const char* text) {
  if (text == nullptr) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace platform
