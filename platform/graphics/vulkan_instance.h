// A Vulkan instance and what the layer reads of each physical device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/com_object.h"
#include "platform/graphics/d3d11.h"
#include "platform/graphics/vulkan_functions.h"
#include "platform/graphics/vulkan_driver.h"
#include "platform/graphics/vulkan_handle.h"

namespace platform::vulkan {

struct Instance {
  VulkanDeviceChoices choices;  // of the driver that made it, for its devices
  const vk::GlobalFunctions* global = nullptr;
  vk::InstanceFunctions fn;
  HeldInstance handle;
};

struct AdapterFacts {
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  DXGI_ADAPTER_DESC desc{};
  D3D_FEATURE_LEVEL highestLevel = D3D_FEATURE_LEVEL_9_3;
  bool compute = false;
  uint32_t queueFamily = 0;
  bool pushDescriptor = false;
  bool robustness2 = false;
  bool nullDescriptor = false;
  bool robustBufferAccess2 = false;
  bool robustBufferAccess = false;
  VkDeviceSize storageAlignment = 256;  // minStorageBufferOffsetAlignment
  uint32_t maxGroupSize[3] = {};
  uint32_t maxGroupCount[3] = {};
  uint32_t maxGroupInvocations = 0;
  uint32_t apiVersion = 0;
  uint32_t driverVersion = 0;
  std::string driverName;  // and its version text, where the device gives them
};

// What the layer needs to know of a physical device.
AdapterFacts ReadAdapter(const Instance& inst, VkPhysicalDevice pd);

// Hardware first, CPU implementations last.
int TypeRank(VkPhysicalDeviceType t);

}  // namespace platform::vulkan
