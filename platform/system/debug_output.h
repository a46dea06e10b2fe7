// The program's diagnostic channel: standard error.
#pragma once

namespace platform {

void OutputDebugStringA(const char* text);

}  // namespace platform
