// Facts about the Vulkan graphics driver, and switches for tests.
#pragma once

#include <cstdint>

namespace platform {

// Vulkan objects (instance, devices, buffers, memory, pipelines, ...) that the
// layer has created and not yet destroyed.
int64_t LiveVulkanObjects();
// Execution barriers recorded between dispatches and copies so far.
uint64_t VulkanBarriersRecorded();

// Command buffers submitted and not yet known to be finished, at most.
constexpr uint32_t kMaxSubmissionsInFlight = 2;
// Dispatches and copies recorded into one command buffer before it is sent.
constexpr uint32_t kCommandsPerSubmission = 1024;

// Lets tests run the paths of drivers that this machine's driver does not
// take. Devices created afterwards follow them; the program never sets them.
struct VulkanTestOptions {
  bool noPushDescriptor = false;  // bind ordinary descriptor sets
  bool noNullDescriptor = false;  // as without robustness2's null descriptors
  bool noSpecialisation = false;  // as for modules whose unbound buffers cannot be folded
  uint32_t commandsPerSubmission = 0;  // 0: kCommandsPerSubmission
  uint32_t hungAfterMs = 0;  // no batch finished for this long: hung; 0: a minute
};
void SetVulkanTestOptions(const VulkanTestOptions& options);

}  // namespace platform
