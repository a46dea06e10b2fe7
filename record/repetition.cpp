/*
 * Makes a set's id from two 32-bit random draws, zero-padded to 16 hexadecimal digits.
 */
#include "record/repetition.h"

#include <cinttypes>
#include <cstdio>
#include <random>

std::string NewSetId() {
  std::random_device source;
  const uint64_t id = (static_cast<uint64_t>(source()) << 32) | source();
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, id);
  return text;
}
