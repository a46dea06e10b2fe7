// Which run of a set of repeated runs a run is: runs of one set are made
// one after another, each in a fresh process, and compared as one.
#pragma once

#include <string>

struct Repetition {
  std::string set;  // 16 hexadecimal digits, shared by the set's runs
  int index = 0;    // from 1
  int of = 0;       // how many runs the set was asked for

  bool operator==(const Repetition&) const = default;
};

// A new set's id: 16 hexadecimal digits from the system's random source.
std::string NewSetId();
