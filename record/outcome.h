// How an action on runs ended, for both front ends.
#pragma once

#include <string>

// The console's exit codes are these numbers.
enum class Outcome : int {
  kDone = 0,
  kFailed = 1,   // the run or the action failed: history unusable, file not written
  kRefused = 2,  // a usage error, an unknown id, input refused
  kSlower = 3,       // the gate: a judged stage is slower, surely, by more than allowed
  kNotCompared = 4,  // the gate: a stage could not be compared or judged, so it cannot pass
};

// An action's outcome and what to say about it: a fault when it did not
// succeed, else what it did ("kept as run 3 in …"); may be empty.
struct Said {
  Outcome outcome = Outcome::kDone;
  std::string message;
  bool Done() const { return outcome == Outcome::kDone; }
};
