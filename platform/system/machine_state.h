// What the machine was doing while a benchmark ran: processor time taken by
// others, the frequency governor, the power source, thermal throttling.
// Read from /proc and /sys through a small interface, so tests feed tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class SystemFiles {
 public:
  virtual ~SystemFiles() = default;
  // The file's text, or none when it cannot be read.
  virtual std::optional<std::string> Read(const std::string& path) const = 0;
  // The names in a folder, sorted; none when it cannot be read.
  virtual std::vector<std::string> List(const std::string& folder) const = 0;
};

// The real /proc and /sys.
const SystemFiles& MachineFiles();

// Processor time so far, in clock ticks: that of the processors this process
// may run on (the whole machine's unless its affinity names fewer), and
// this process's own.
struct ProcessorTimes {
  uint64_t total = 0;
  uint64_t idle = 0;
  uint64_t self = 0;
  bool valid = false;
};
ProcessorTimes ReadProcessorTimes(const SystemFiles& files);

// The share of those processors' time, 0 to 1, that programs other than
// this one took between two readings; none without a reading.
std::optional<double> OtherProcessorShare(const ProcessorTimes& before, const ProcessorTimes& after);

struct PowerState {
  std::string governor;        // "performance", "powersave", ...; empty: not said
  uint32_t minMHz = 0;         // the governor's range; 0: not said
  uint32_t maxMHz = 0;
  bool onBattery = false;      // a battery discharging, or no mains online
  std::optional<uint64_t> throttleEvents;  // thermal throttling so far, where /sys counts it
};
PowerState ReadPowerState(const SystemFiles& files);

}  // namespace platform
