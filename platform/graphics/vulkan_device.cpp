#include "platform/graphics/vulkan_device.h"

namespace platform::vulkan {

HRESULT CreateVulkanDevice(const std::shared_ptr<Instance>& instance, const AdapterFacts& facts,
                           uint32_t flags, std::shared_ptr<DeviceState>* out) {
  auto state = std::make_shared<DeviceState>();
  state->instance = instance;
  state->adapter = facts;
  state->locking = !(flags & D3D11_CREATE_DEVICE_SINGLETHREADED);
  const auto& fn = instance->fn;

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queueInfo.queueFamilyIndex = facts.queueFamily;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;

  std::vector<const char*> extensions{VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
  VkPhysicalDeviceRobustness2FeaturesEXT robust{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // Reads past the end of a view give 0 and writes there are dropped.
  features.features.robustBufferAccess = facts.robustBufferAccess;
  if (facts.robustness2) {
    extensions.push_back(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    robust.robustBufferAccess2 = facts.robustBufferAccess2 && facts.robustBufferAccess;
    robust.nullDescriptor = facts.nullDescriptor;
    features.pNext = &robust;
  }
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.pNext = &features;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queueInfo;
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  if (fn.vkCreateDevice(facts.physical, &info, nullptr, &state->device) != VK_SUCCESS) {
    state->device = VK_NULL_HANDLE;
    return E_FAIL;
  }
  Created();
  if (!vk::LoadDeviceFunctions(fn, state->device, &state->fn)) {
    // Without its functions the device cannot even be destroyed through the
    // table; destroy it through the instance's entry point.
    auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(fn.vkGetDeviceProcAddr(state->device, "vkDestroyDevice"));
    if (destroy) destroy(state->device, nullptr);
    Destroyed();
    state->device = VK_NULL_HANDLE;
    return E_FAIL;
  }
  state->fn.vkGetDeviceQueue(state->device, facts.queueFamily, 0, &state->queue);
  fn.vkGetPhysicalDeviceMemoryProperties(facts.physical, &state->memory);

  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = facts.queueFamily;
  if (state->fn.vkCreateCommandPool(state->device, &poolInfo, nullptr, &state->pool) != VK_SUCCESS) {
    state->pool = VK_NULL_HANDLE;
    return E_OUTOFMEMORY;
  }
  Created();
  for (auto& b : state->ring) {
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = state->pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (state->fn.vkAllocateCommandBuffers(state->device, &alloc, &b.commands) != VK_SUCCESS) {
      return E_OUTOFMEMORY;
    }
    if (state->fn.vkCreateFence(state->device, &fenceInfo, nullptr, &b.fence) != VK_SUCCESS) {
      b.fence = VK_NULL_HANDLE;
      return E_OUTOFMEMORY;
    }
    Created();
  }
  *out = std::move(state);
  return S_OK;
}

}  // namespace platform::vulkan
