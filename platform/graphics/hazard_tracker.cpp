/*
 * Keeps the keys read and written since the last Clear in two lists without duplicates and
 * searches them linearly. Callers ask NeedsBarrier, call Clear if they place a barrier, then
 * Record; recording first would make a writing command conflict with itself.
 */
#include "platform/graphics/hazard_tracker.h"

#include <algorithm>

namespace platform {

namespace {

bool Meets(std::span<const uint64_t> a, const std::vector<uint64_t>& b) {
  for (uint64_t x : a) {
    if (std::find(b.begin(), b.end(), x) != b.end()) return true;
  }
  return false;
}

void Add(std::span<const uint64_t> from, std::vector<uint64_t>& to) {
  for (uint64_t x : from) {
    if (std::find(to.begin(), to.end(), x) == to.end()) to.push_back(x);
  }
}

}  // namespace

bool HazardTracker::NeedsBarrier(std::span<const uint64_t> reads, std::span<const uint64_t> writes) const {
  // Reads against earlier reads are not tested, because they need no ordering.
  return Meets(reads, written_) || Meets(writes, written_) || Meets(writes, read_);
}

void HazardTracker::Record(std::span<const uint64_t> reads, std::span<const uint64_t> writes) {
  Add(reads, read_);
  Add(writes, written_);
}

}  // namespace platform
