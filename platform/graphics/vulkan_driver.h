// Facts about the Vulkan graphics driver, and the choices its devices make.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class GraphicsDriver;

// Vulkan objects (instance, devices, buffers, memory, pipelines, ...) that the
// layer has created and not yet destroyed.
int64_t LiveVulkanObjects();
// Execution barriers recorded between dispatches and copies so far.
uint64_t VulkanBarriersRecorded();

// Command buffers submitted and not yet known to be finished, at most.
constexpr uint32_t kMaxSubmissionsInFlight = 2;
// Dispatches and copies recorded into one command buffer before it is sent.
constexpr uint32_t kCommandsPerSubmission = 1024;

// What a Vulkan driver's devices use of what the machine's driver offers,
// and how they batch. The program's driver takes the defaults: everything
// offered, full batches, a minute before a device counts as hung. Others
// take the paths of drivers this machine's does not offer.
struct VulkanDeviceChoices {
  bool noPushDescriptor = false;  // bind ordinary descriptor sets
  bool noNullDescriptor = false;  // as without robustness2's null descriptors
  bool noSpecialisation = false;  // as for modules whose unbound buffers cannot be folded
  uint32_t commandsPerSubmission = 0;  // 0: kCommandsPerSubmission
  uint32_t hungAfterMs = 0;  // no batch finished for this long: hung; 0: a minute
};
// A Vulkan driver whose devices follow `choices`; SetGraphicsDriver puts it
// behind the entry points.
std::unique_ptr<GraphicsDriver> MakeVulkanDriver(const VulkanDeviceChoices& choices);

}  // namespace platform
