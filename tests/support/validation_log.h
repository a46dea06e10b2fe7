// What the Khronos validation layer has written since the last look. The
// Vulkan tests run with the layer logging to the file TARNWELL_VALIDATION_LOG
// names; without it, there is nothing to read.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

inline std::string NewValidationMessages() {
  static std::streamoff seen = 0;
  const char* path = std::getenv("TARNWELL_VALIDATION_LOG");
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= seen) return {};
  in.seekg(seen);
  std::ostringstream text;
  text << in.rdbuf();
  seen = size;
  return text.str();
}

}  // namespace platform
