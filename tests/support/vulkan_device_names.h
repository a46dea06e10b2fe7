#pragma once

#include <string>
#include <vector>

namespace platform {

// The names of the machine's Vulkan devices, read straight from Vulkan; empty
// without a Vulkan driver.
std::vector<std::string> VulkanDeviceNames();

}  // namespace platform
