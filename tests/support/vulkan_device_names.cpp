// The machine's Vulkan devices, read straight from Vulkan, to check the
// layer's adapter list against.
#include "tests/support/vulkan_device_names.h"

#include "platform/graphics/vulkan_functions.h"

namespace platform {

// Creates a short-lived Vulkan 1.1 instance, asks it for its physical devices and copies out their
// names in the order Vulkan lists them. If Vulkan can't be loaded or the instance is refused, the
// list comes back empty.
std::vector<std::string> VulkanDeviceNames() {
  std::vector<std::string> names;
  const vk::GlobalFunctions* g = vk::LoadVulkan();
  if (g == nullptr) return names;
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (g->vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return names;
  vk::InstanceFunctions fn;
  if (vk::LoadInstanceFunctions(*g, instance, &fn)) {
    uint32_t count = 0;
    // Vulkan is asked twice: with a null array it writes only the count, which sizes the vector
    // that the second call fills.
    fn.vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    fn.vkEnumeratePhysicalDevices(instance, &count, devices.data());
    for (VkPhysicalDevice d : devices) {
      VkPhysicalDeviceProperties p;
      fn.vkGetPhysicalDeviceProperties(d, &p);
      names.emplace_back(p.deviceName);
    }
    fn.vkDestroyInstance(instance, nullptr);
  }
  return names;
}

}  // namespace platform
