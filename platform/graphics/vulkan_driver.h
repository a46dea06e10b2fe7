// Facts about the Vulkan graphics driver, for tests.
#pragma once

#include <cstdint>

namespace platform {

// Vulkan objects (instance, devices, buffers, memory, pipelines, ...) that the
// layer has created and not yet destroyed.
int64_t LiveVulkanObjects();

// Command buffers submitted and not yet known to be finished, at most.
constexpr uint32_t kMaxSubmissionsInFlight = 2;
// Dispatches and copies recorded into one command buffer before it is sent.
constexpr uint32_t kCommandsPerSubmission = 1024;

}  // namespace platform
