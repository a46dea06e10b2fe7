// The pace at which a field's changes reach a screen reader: at most one a
// second, the newest held back following at the end of that second.
#pragma once

#include <cstdint>

namespace platform {

class CalmPace {
 public:
  static constexpr int64_t kIntervalMs = 1000;

  // A change at `nowMs`: true when it passes now. False when it is held;
  // then, for the first change held, `*followAtMs` says when the newest
  // state is to be sent (and Followed called), else it is left alone.
  bool Pass(int64_t nowMs, int64_t* followAtMs) {
    if (!held_ && nowMs - lastPassed_ >= kIntervalMs) {
      lastPassed_ = nowMs;
      return true;
    }
    if (!held_) {
      held_ = true;
      *followAtMs = lastPassed_ + kIntervalMs;
    }
    return false;
  }
  // The newest state was sent at `nowMs`.
  void Followed(int64_t nowMs) {
    held_ = false;
    lastPassed_ = nowMs;
  }

 private:
  int64_t lastPassed_ = -kIntervalMs;
  bool held_ = false;
};

}  // namespace platform
