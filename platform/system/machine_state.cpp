/*
 * Turns the text of /proc and /sys files into processor times, thread times and a power state, all
 * read through a SystemFiles that the caller supplies. ReadProcessorTimes takes a snapshot of
 * running counters; OtherProcessorShare and OwnWaitShare compare two snapshots, the earlier one
 * first, and give a share from 0 to 1, or nothing when the counters do not support one. A thread's
 * own counters vanish with it, so NoteThreadEnding moves them into a process-wide total under a
 * mutex, and later snapshots start their sums from that total.
 */
#include "platform/system/machine_state.h"

#include <dirent.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace platform {

namespace {

class RealFiles final : public SystemFiles {
 public:
  // A file that cannot be opened gives nullopt, while an empty one gives an empty string.
  std::optional<std::string> Read(const std::string& path) const override {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> List(const std::string& folder) const override {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    // readdir promises no order; sorting makes the result repeatable. A folder that cannot be
    // opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::string FirstWord(const std::optional<std::string>& text) {
  if (!text) return {};
  std::istringstream in(*text);
  std::string word;
  in >> word;
  return word;
}

// Takes the leading number and ignores what follows it; text that does not start with one gives
// nullopt, not zero.
std::optional<uint64_t> Number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  uint64_t value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

}  // namespace

const SystemFiles& MachineFiles() {
  static const RealFiles files;
  return files;
}

namespace {

// The processors this process may run on, from "Cpus_allowed_list: 0-3,8"
// in its status; empty when not said.
std::vector<bool> AllowedProcessors(const std::optional<std::string>& status) {
  // Indexed by processor number: "0-3,8" gives nine entries, with 0 to 3 and 8 true. A malformed
  // list gives an empty vector, which ReadProcessorTimes treats as no restriction.
  std::vector<bool> allowed;
  if (!status) return allowed;
  const std::string key = "Cpus_allowed_list:";
  const auto at = status->find(key);
  if (at == std::string::npos) return allowed;
  std::istringstream list(status->substr(at + key.size(), status->find('\n', at) - at - key.size()));
  std::string range;
  while (std::getline(list, range, ',')) {
    unsigned first = 0, last = 0;
    char dash = 0;
    std::istringstream r(range);
    if (!(r >> first)) return {};
    last = first;
    if (r >> dash && (dash != '-' || !(r >> last))) return {};
    // The upper bound keeps a garbled number from causing a huge resize below.
    if (last < first || last > 65535) return {};
    if (allowed.size() <= last) allowed.resize(last + 1, false);
    for (unsigned c = first; c <= last; ++c) allowed[c] = true;
  }
  return allowed;
}

// Adds one "cpu..." line of /proc/stat: "user nice system idle iowait irq
// softirq steal ...".
void AddTimes(std::istringstream& line, ProcessorTimes* t) {
  uint64_t value = 0;
  // Stops after steal, because the guest times that follow are already included in user and nice.
  // Counting from 0, fields 3 and 4 are idle and iowait, and both count as idle.
  for (int field = 0; field < 8 && line >> value; ++field) {
    t->total += value;
    if (field == 3 || field == 4) t->idle += value;
  }
}

// "run wait slices" of a schedstat file.
bool ReadSchedstat(const std::optional<std::string>& text, uint64_t* run, uint64_t* wait) {
  if (!text) return false;
  std::istringstream in(*text);
  return static_cast<bool>(in >> *run >> *wait);
}

// What ended threads ran and waited, and which of them /proc may still list
// for a moment: those are counted from here, not twice.
struct EndedThreads {
  std::mutex lock;
  uint64_t runNs = 0;
  uint64_t waitNs = 0;
  std::set<std::string> ending;
};

// Never destroyed: a detached thread may end as the process does.
EndedThreads& Ended() {
  static EndedThreads* const ended = new EndedThreads;
  return *ended;
}

void AddOwnThreads(const SystemFiles& files, ProcessorTimes* t) {
  EndedThreads& ended = Ended();
  // Held through the listing and the reads, so no ending thread can move its times into the total
  // while the sum is being made.
  std::lock_guard hold(ended.lock);
  const std::vector<std::string> tasks = files.List("/proc/self/task");
  if (tasks.empty()) return;
  uint64_t run = ended.runNs, wait = ended.waitNs;
  std::set<std::string> stillListed;
  for (const std::string& tid : tasks) {
    // This thread's times are already in runNs and waitNs; reading its file too would count them
    // twice.
    if (ended.ending.count(tid) != 0) {
      stillListed.insert(tid);
      continue;
    }
    uint64_t r = 0, w = 0;
    // A thread that ended between the listing and the read is gone with
    // its time: rare, and it only lowers one reading.
    if (ReadSchedstat(files.Read("/proc/self/task/" + tid + "/schedstat"), &r, &w)) {
      run += r;
      wait += w;
    }
  }
  // Ids no longer listed are dropped, since the kernel may give them to new threads, which would
  // then be skipped.
  ended.ending = std::move(stillListed);
  t->threadsRunNs = run;
  t->threadsWaitNs = wait;
  t->threadsValid = true;
}

}  // namespace

// Must run on the ending thread itself, as late as possible: the id comes from the caller, and
// what it runs after this read is not counted. If the read fails the id is not marked, so
// snapshots go on reading the thread while it is listed.
void NoteThreadEnding(const SystemFiles& files) {
  const std::string tid = std::to_string(static_cast<long>(syscall(SYS_gettid)));
  uint64_t run = 0, wait = 0;
  if (!ReadSchedstat(files.Read("/proc/self/task/" + tid + "/schedstat"), &run, &wait)) return;
  EndedThreads& ended = Ended();
  std::lock_guard hold(ended.lock);
  ended.runNs += run;
  ended.waitNs += wait;
  ended.ending.insert(tid);
}

ProcessorTimes ReadProcessorTimes(const SystemFiles& files) {
  ProcessorTimes t;
  // Done before the early returns, so the thread times are filled in even when the processor times
  // cannot be read.
  AddOwnThreads(files, &t);
  t.wallNs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  const auto stat = files.Read("/proc/stat");
  const auto self = files.Read("/proc/self/stat");
  if (!stat || !self) return t;
  // Only the processors this program may use can slow it: the whole
  // machine's line unless the status names fewer than the machine has.
  const std::vector<bool> allowed = AllowedProcessors(files.Read("/proc/self/status"));
  ProcessorTimes whole, mine;
  int machine = 0, used = 0;
  std::istringstream lines(*stat);
  // The "cpu" lines come first in /proc/stat, so the first other line ends the loop.
  for (std::string text; std::getline(lines, text) && text.starts_with("cpu");) {
    std::istringstream line(text);
    std::string label;
    line >> label;
    if (label == "cpu") {
      AddTimes(line, &whole);
      continue;
    }
    ++machine;
    const unsigned long index = std::strtoul(label.c_str() + 3, nullptr, 10);
    if (index < allowed.size() && allowed[index]) {
      AddTimes(line, &mine);
      ++used;
    }
  }
  if (whole.total == 0) return t;
  // With 8 processors and 0-3 allowed, used is 4 and the sum of those four lines counts. With all
  // 8 allowed, or no usable list, the whole machine's line does.
  const ProcessorTimes& counted = used > 0 && used < machine ? mine : whole;
  t.processors = static_cast<uint32_t>(used > 0 && used < machine ? used : machine);
  t.total = counted.total;
  t.idle = counted.idle;
  // Fields 14 and 15 are user and system time; the name in field 2 may
  // hold spaces, so count from its closing parenthesis.
  const auto close = self->rfind(')');
  if (close == std::string::npos) return t;
  std::istringstream rest(self->substr(close + 1));
  std::string skip;
  // The first word after the parenthesis is field 3, so eleven words are skipped to reach field
  // 14.
  for (int field = 3; field <= 13; ++field) rest >> skip;
  uint64_t user = 0, system = 0;
  if (!(rest >> user >> system)) return t;
  // In clock ticks, like the /proc/stat times, so OtherProcessorShare can subtract one from the
  // other.
  t.self = user + system;
  t.valid = t.total > 0;
  return t;
}

// The share of processor time that went to neither idling nor this process. If total grew by 1000,
// idle by 600 and self by 300, the result is 0.1.
std::optional<double> OtherProcessorShare(const ProcessorTimes& before, const ProcessorTimes& after) {
  if (!before.valid || !after.valid || after.total <= before.total) return std::nullopt;
  const double total = static_cast<double>(after.total - before.total);
  // The min turns a counter that went backwards, as iowait can, into a difference of 0 instead of
  // a wrapped unsigned value.
  const double idle = static_cast<double>(after.idle - std::min(after.idle, before.idle));
  const double self = static_cast<double>(after.self - std::min(after.self, before.self));
  return std::clamp((total - idle - self) / total, 0.0, 1.0);
}

// The share of the time this process's threads could have run that they spent waiting for a
// processor: 6 s run and 2 s waited give 0.25.
std::optional<double> OwnWaitShare(const ProcessorTimes& before, const ProcessorTimes& after) {
  if (!before.threadsValid || !after.threadsValid) return std::nullopt;
  const double run = static_cast<double>(after.threadsRunNs - std::min(after.threadsRunNs, before.threadsRunNs));
  const double wait = static_cast<double>(after.threadsWaitNs - std::min(after.threadsWaitNs, before.threadsWaitNs));
  double reachable = run + wait;
  if (after.processors > 0 && after.wallNs > before.wallNs) {
    // Threads beyond the number of processors wait on each other, so the sum is capped at what the
    // processors could supply. On 4 processors over 1 s, 3 s run and 5 s waited are capped from 8
    // to 4, giving 0.25 and not 0.625.
    reachable = std::min(reachable, static_cast<double>(after.processors) * static_cast<double>(after.wallNs - before.wallNs));
  }
  if (!(reachable > 0.0)) return std::nullopt;
  return std::clamp((reachable - run) / reachable, 0.0, 1.0);
}

PowerState ReadPowerState(const SystemFiles& files) {
  PowerState p;
  const std::string cpufreq = "/sys/devices/system/cpu/cpu0/cpufreq/";
  p.governor = FirstWord(files.Read(cpufreq + "scaling_governor"));
  // cpufreq reports kHz. A missing file ends up as 0.
  p.minMHz = static_cast<uint32_t>(Number(files.Read(cpufreq + "scaling_min_freq")).value_or(0) / 1000);
  p.maxMHz = static_cast<uint32_t>(Number(files.Read(cpufreq + "scaling_max_freq")).value_or(0) / 1000);

  bool mainsSeen = false, mainsOnline = false, discharging = false;
  for (const std::string& supply : files.List("/sys/class/power_supply")) {
    const std::string dir = "/sys/class/power_supply/" + supply + "/";
    const std::string type = FirstWord(files.Read(dir + "type"));
    if (type == "Mains") {
      mainsSeen = true;
      mainsOnline = mainsOnline || Number(files.Read(dir + "online")).value_or(0) != 0;
    } else if (type == "Battery" && FirstWord(files.Read(dir + "status")) == "Discharging") {
      discharging = true;
    }
  }
  // A discharging battery decides even with mains online. With no supplies listed, as on many
  // desktops, the result is false.
  p.onBattery = discharging || (mainsSeen && !mainsOnline);

  // Intel's counters, per core and per package.
  uint64_t events = 0;
  bool counted = false;
  for (const std::string& cpu : files.List("/sys/devices/system/cpu")) {
    // The digit test passes "cpu0" but not neighbours such as "cpufreq" and "cpuidle".
    if (cpu.rfind("cpu", 0) != 0 || cpu.size() < 4 || !std::isdigit(static_cast<unsigned char>(cpu[3]))) continue;
    const std::string dir = "/sys/devices/system/cpu/" + cpu + "/thermal_throttle/";
    for (const char* counter : {"core_throttle_count", "package_throttle_count"}) {
      if (const auto n = Number(files.Read(dir + counter))) {
        events += *n;
        counted = true;
      }
    }
  }
  // Assigned only if at least one counter could be read.
  if (counted) p.throttleEvents = events;
  return p;
}

}  // namespace platform
