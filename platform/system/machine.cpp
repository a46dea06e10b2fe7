/*
 * Gathers processor, kernel and distribution names from /proc, uname and /etc/os-release; a source
 * that cannot be read leaves its field as it was.
 */
#include "platform/system/machine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace platform {

namespace {

std::string Trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\"");
  const auto last = s.find_last_not_of(" \t\"\r\n");
  return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

}  // namespace

MachineFacts ReadMachineFacts() {
  MachineFacts m;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      // Without a colon, npos + 1 is 0 and the whole line is kept.
      m.cpuModel = Trimmed(line.substr(line.find(':') + 1));
      break;
    }
  }
  m.logicalCores = std::thread::hardware_concurrency();
  utsname u{};
  if (uname(&u) == 0) m.kernel = std::string(u.sysname) + " " + u.release;
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    // 12 is the length of the key; Trimmed takes off the quotes.
    if (line.rfind("PRETTY_NAME=", 0) == 0) m.os = Trimmed(line.substr(12));
  }
  return m;
}

std::string HostName() {
  char name[256] = {};
  // The last byte stays zero, so a cut name still ends.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace platform
