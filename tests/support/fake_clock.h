// The tests' clock: every reading is 16 ms after the one before, so every
// slice of a stage takes 16 ms.
#pragma once

#include <atomic>
#include <cstdint>

namespace fake_clock {
inline std::atomic<int32_t> now{0};
inline void Reset() { now = 0; }
}  // namespace fake_clock

inline int32_t SteppingClock() { return fake_clock::now += 16; }
