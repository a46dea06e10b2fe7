/*
 * Fills a StandinControls by looking up the tw_standin_ functions by name in the Vulkan loader
 * library, so tests need not link against them. If the library cannot be opened, all members stay
 * null.
 */
#include <dlfcn.h>

#include "tests/support/standin_vulkan_control.h"

namespace platform {

StandinControls FindStandin() {
  StandinControls c;
  // Opening the same library name again gives the copy already loaded in the process, so the
  // controls act on the state its Vulkan calls use.
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return c;
  // dlsym gives null for a name the library lacks, which is how Present() comes out false with the
  // real loader.
  c.arm = reinterpret_cast<decltype(c.arm)>(dlsym(lib, "tw_standin_arm"));
  c.calls = reinterpret_cast<decltype(c.calls)>(dlsym(lib, "tw_standin_calls"));
  c.fired = reinterpret_cast<decltype(c.fired)>(dlsym(lib, "tw_standin_fired"));
  c.fakeDevices = reinterpret_cast<decltype(c.fakeDevices)>(dlsym(lib, "tw_standin_fake_devices"));
  c.armSticky = reinterpret_cast<decltype(c.armSticky)>(dlsym(lib, "tw_standin_arm_sticky"));
  c.batches = reinterpret_cast<decltype(c.batches)>(dlsym(lib, "tw_standin_batches"));
  c.waitedMs = reinterpret_cast<decltype(c.waitedMs)>(dlsym(lib, "tw_standin_waited_ms"));
  c.nonCoherent = reinterpret_cast<decltype(c.nonCoherent)>(dlsym(lib, "tw_standin_non_coherent"));
  c.failEntry = reinterpret_cast<decltype(c.failEntry)>(dlsym(lib, "tw_standin_fail_entry"));
  c.entryCalls = reinterpret_cast<decltype(c.entryCalls)>(dlsym(lib, "tw_standin_entry_calls"));
  c.unconfirmed = reinterpret_cast<decltype(c.unconfirmed)>(dlsym(lib, "tw_standin_unconfirmed"));
  return c;  // the library stays open, as the layer keeps it
}

}  // namespace platform
