// Which commands must wait for earlier ones: a command that reads what an
// earlier one wrote (read after write), writes what an earlier one wrote
// (write after write) or writes what an earlier one read (write after read)
// needs a barrier between them. Resources are whole buffers, by key.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

class HazardTracker {
 public:
  // True when a command with these accesses must wait for what has been
  // recorded since the last barrier.
  bool NeedsBarrier(std::span<const uint64_t> reads, std::span<const uint64_t> writes) const;
  // Notes a command's accesses, recorded after any barrier it needed.
  void Record(std::span<const uint64_t> reads, std::span<const uint64_t> writes);
  // A barrier has ordered everything recorded so far.
  void Clear() {
    read_.clear();
    written_.clear();
  }
  bool Empty() const { return read_.empty() && written_.empty(); }
  bool AnyWritten() const { return !written_.empty(); }

 private:
  std::vector<uint64_t> read_;
  std::vector<uint64_t> written_;
};

}  // namespace platform
