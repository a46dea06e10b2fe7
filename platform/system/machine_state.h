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
//
// And this process's own threads, in nanoseconds from their schedstat: time
// on a processor, and time runnable but waiting in a run queue. Threads that
// ended count with what they said as they ended (NoteThreadEnding).
struct ProcessorTimes {
  uint64_t total = 0;
  uint64_t idle = 0;
  uint64_t self = 0;
  bool valid = false;
  uint64_t threadsRunNs = 0;
  uint64_t threadsWaitNs = 0;
  bool threadsValid = false;
  uint64_t wallNs = 0;     // the steady clock as read
  uint32_t processors = 0; // this process may run on; 0: not known
};
ProcessorTimes ReadProcessorTimes(const SystemFiles& files);

// Said by a thread of ours just before it ends, so that what it ran and
// waited still counts once it is gone from /proc.
void NoteThreadEnding(const SystemFiles& files);

// The share of those processors' time, 0 to 1, that programs other than
// this one took between two readings; none without a reading.
std::optional<double> OtherProcessorShare(const ProcessorTimes& before, const ProcessorTimes& after);

// What other programs took from our own threads between two readings, 0 to
// 1: of the processor time our threads could have had (the time they were
// runnable, but no more than the processors we may use over the stretch),
// the share they spent waiting instead. Twelve workers on two processors
// wait for one another, not for others: that does not count. None without
// a reading.
std::optional<double> OwnWaitShare(const ProcessorTimes& before, const ProcessorTimes& after);

struct PowerState {
  std::string governor;        // "performance", "powersave", ...; empty: not said
  uint32_t minMHz = 0;         // the governor's range; 0: not said
  uint32_t maxMHz = 0;
  bool onBattery = false;      // a battery discharging, or no mains online
  std::optional<uint64_t> throttleEvents;  // thermal throttling so far, where /sys counts it
};
PowerState ReadPowerState(const SystemFiles& files);

}  // namespace platform
