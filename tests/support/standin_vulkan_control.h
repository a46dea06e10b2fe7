// The controls of the stand-in Vulkan loader (standin_vulkan_loader.cpp),
// for tests whose process has it in place of the real one.
#pragma once

#include <cstdint>

extern "C" {

// Vulkan's device types, by value.
enum TwDeviceType { kTwOther = 0, kTwIntegrated = 1, kTwDiscrete = 2, kTwVirtual = 3, kTwCpu = 4 };
constexpr uint32_t kTwVulkan10 = 1u << 22;

// A made-up adapter, backed by the machine's first real device.
struct TwFakeDevice {
  int type;  // TwDeviceType
  char name[64];
  uint32_t vendorId;
  uint32_t deviceId;
  uint32_t apiVersion;  // 0: the real device's
  int noPushDescriptor;
};

// Fails the nth call that can fail from now on (0: none), and forgets any
// loss made up before.
void tw_standin_arm(long nth);
// The same, and every call that can fail after it fails too.
void tw_standin_arm_sticky(long nth);
// Batches finish `ms` after their submission (outcome 0), never (1), or
// lose the device then (2); 0, 0: as the real driver runs them.
void tw_standin_batches(int ms, int outcome);
// Milliseconds that waits on those batches asked for since then: how long
// the caller meant to wait, however long the machine took.
long tw_standin_waited_ms();
// Host-visible memory said not to be coherent (on), or as it is; returns
// the vkFlushMappedMemoryRanges calls made since the last call.
long tw_standin_non_coherent(int on);
// Also fails the nth call of entry point `name` since arming (and every
// later one of it when `sticky`), with `result` (a VkResult; 0: the
// entry's usual failure). Arming clears these.
void tw_standin_fail_entry(const char* name, long nth, int result, int sticky);
// Calls of entry point `name` since arming.
long tw_standin_entry_calls(const char* name);
// Batches submitted since arming whose fence no wait has seen signalled.
long tw_standin_unconfirmed();
// Calls that could have failed since arming.
long tw_standin_calls();
// The entry point that was failed, or null.
const char* tw_standin_fired();
// Shows these adapters in place of the real ones; none: the real ones.
void tw_standin_fake_devices(const TwFakeDevice* devices, int count);
}

namespace platform {

// The stand-in's controls, reached through the library the process opened
// as its Vulkan loader; null members when the loader is the real one.
struct StandinControls {
  decltype(&tw_standin_arm) arm = nullptr;
  decltype(&tw_standin_calls) calls = nullptr;
  decltype(&tw_standin_fired) fired = nullptr;
  decltype(&tw_standin_fake_devices) fakeDevices = nullptr;
  decltype(&tw_standin_arm_sticky) armSticky = nullptr;
  decltype(&tw_standin_batches) batches = nullptr;
  decltype(&tw_standin_waited_ms) waitedMs = nullptr;
  decltype(&tw_standin_non_coherent) nonCoherent = nullptr;
  decltype(&tw_standin_fail_entry) failEntry = nullptr;
  decltype(&tw_standin_entry_calls) entryCalls = nullptr;
  decltype(&tw_standin_unconfirmed) unconfirmed = nullptr;
  bool Present() const {
    return arm && calls && fired && fakeDevices && armSticky && batches && waitedMs && nonCoherent && failEntry && entryCalls &&
           unconfirmed;
  }
};
StandinControls FindStandin();

}  // namespace platform
