// Vulkan entry points, loaded at run time so that a machine without a Vulkan
// loader still runs the program (with no adapters).
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

// Each list is expanded twice, once to declare the table's members and once to load them, so a
// name added here gets both. These can be looked up before an instance exists.
#define TW_VK_GLOBAL_FUNCTIONS(X) \
  X(vkCreateInstance)             \
  X(vkEnumerateInstanceVersion)

// All of these are required: one name the instance cannot supply makes LoadInstanceFunctions fail.
// The two names ending in 2 are core only from Vulkan 1.1.
#define TW_VK_INSTANCE_FUNCTIONS(X)           \
  X(vkDestroyInstance)                        \
  X(vkEnumeratePhysicalDevices)               \
  X(vkGetPhysicalDeviceProperties)            \
  X(vkGetPhysicalDeviceProperties2)           \
  X(vkGetPhysicalDeviceFeatures)              \
  X(vkGetPhysicalDeviceFeatures2)             \
  X(vkGetPhysicalDeviceMemoryProperties)      \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkEnumerateDeviceExtensionProperties)     \
  X(vkCreateDevice)                           \
  X(vkGetDeviceProcAddr)

// A name ending in KHR is treated as part of the push descriptor extension; the others must be
// found on each device.
#define TW_VK_DEVICE_FUNCTIONS(X)     \
  X(vkDestroyDevice)                  \
  X(vkGetDeviceQueue)                 \
  X(vkDeviceWaitIdle)                 \
  X(vkQueueSubmit)                    \
  X(vkCreateBuffer)                   \
  X(vkDestroyBuffer)                  \
  X(vkGetBufferMemoryRequirements)    \
  X(vkAllocateMemory)                 \
  X(vkFreeMemory)                     \
  X(vkBindBufferMemory)               \
  X(vkMapMemory)                      \
  X(vkUnmapMemory)                    \
  X(vkInvalidateMappedMemoryRanges)   \
  X(vkFlushMappedMemoryRanges)        \
  X(vkCmdFillBuffer)                  \
  X(vkCreateShaderModule)             \
  X(vkDestroyShaderModule)            \
  X(vkCreateDescriptorSetLayout)      \
  X(vkDestroyDescriptorSetLayout)     \
  X(vkCreatePipelineLayout)           \
  X(vkDestroyPipelineLayout)          \
  X(vkCreateComputePipelines)         \
  X(vkDestroyPipeline)                \
  X(vkCreateCommandPool)              \
  X(vkDestroyCommandPool)             \
  X(vkAllocateCommandBuffers)         \
  X(vkResetCommandBuffer)             \
  X(vkBeginCommandBuffer)             \
  X(vkEndCommandBuffer)               \
  X(vkCmdBindPipeline)                \
  X(vkCmdDispatch)                    \
  X(vkCmdPipelineBarrier)             \
  X(vkCmdCopyBuffer)                  \
  X(vkCmdPushDescriptorSetKHR)        \
  X(vkCreateFence)                    \
  X(vkDestroyFence)                   \
  X(vkWaitForFences)                  \
  X(vkResetFences)                    \
  X(vkGetFenceStatus)                 \
  X(vkCreateDescriptorPool)           \
  X(vkDestroyDescriptorPool)          \
  X(vkResetDescriptorPool)            \
  X(vkAllocateDescriptorSets)         \
  X(vkUpdateDescriptorSets)           \
  X(vkCmdBindDescriptorSets)

namespace platform::vk {

// X(vkCreateFence) becomes "PFN_vkCreateFence vkCreateFence = nullptr;", so an entry not yet
// loaded can be told by its null.
#define TW_VK_DECLARE(name) PFN_##name name = nullptr;

struct GlobalFunctions {
  // Kept out of the list because it comes from dlsym, and the listed names are then looked up
  // through it.
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  TW_VK_GLOBAL_FUNCTIONS(TW_VK_DECLARE)
};

struct InstanceFunctions {
  TW_VK_INSTANCE_FUNCTIONS(TW_VK_DECLARE)
};

// Pointers valid for one device only. HeldChild owners keep the address of this table and destroy
// through it, so it must neither move nor go before they do.
struct DeviceFunctions {
  TW_VK_DEVICE_FUNCTIONS(TW_VK_DECLARE)
};

#undef TW_VK_DECLARE

// Null when no Vulkan loader can be opened.
const GlobalFunctions* LoadVulkan();
// False when a name was missing; the others are still looked up, so `out` is then partly filled.
bool LoadInstanceFunctions(const GlobalFunctions& g, VkInstance instance, InstanceFunctions* out);
// Extension entry points are looked up only when `pushDescriptor` says the
// device enabled that extension.
bool LoadDeviceFunctions(const InstanceFunctions& i, VkDevice device, bool pushDescriptor,
                         DeviceFunctions* out);

}  // namespace platform::vk
