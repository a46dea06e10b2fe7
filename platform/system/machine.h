// The machine a run happened on: what a record of a run names.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct MachineFacts {
  std::string cpuModel;  // empty when the system does not say
  uint32_t logicalCores = 0;
  std::string kernel;    // "Linux 6.1.0-13-amd64"
  std::string os;        // "Debian GNU/Linux 12 (bookworm)"
};
MachineFacts ReadMachineFacts();
// This machine's name on the network; empty when it has none.
std::string HostName();

}  // namespace platform
