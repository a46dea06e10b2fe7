#include "platform/graphics/vulkan_functions.h"

#include <dlfcn.h>

#include <string_view>

namespace platform::vk {

const GlobalFunctions* LoadVulkan() {
  static GlobalFunctions functions;
  static const GlobalFunctions* loaded = [] () -> const GlobalFunctions* {
    void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) lib = dlopen("libvulkan.so", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    functions.vkGetInstanceProcAddr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
    if (functions.vkGetInstanceProcAddr == nullptr) return nullptr;
#define TW_VK_LOAD(name) \
  functions.name = reinterpret_cast<PFN_##name>(functions.vkGetInstanceProcAddr(nullptr, #name));
    TW_VK_GLOBAL_FUNCTIONS(TW_VK_LOAD)
#undef TW_VK_LOAD
    return functions.vkCreateInstance != nullptr ? &functions : nullptr;
  }();
  return loaded;
}

bool LoadInstanceFunctions(const GlobalFunctions& g, VkInstance instance, InstanceFunctions* out) {
  bool ok = true;
#define TW_VK_LOAD(name)                                                                     \
  out->name = reinterpret_cast<PFN_##name>(g.vkGetInstanceProcAddr(instance, #name)); \
  ok = ok && out->name != nullptr;
  TW_VK_INSTANCE_FUNCTIONS(TW_VK_LOAD)
#undef TW_VK_LOAD
  return ok;
}

bool LoadDeviceFunctions(const InstanceFunctions& i, VkDevice device, bool pushDescriptor,
                         DeviceFunctions* out) {
  bool ok = true;
#define TW_VK_LOAD(name)                                                                      \
  if (pushDescriptor || !std::string_view(#name).ends_with("KHR")) {                            \
    out->name = reinterpret_cast<PFN_##name>(i.vkGetDeviceProcAddr(device, #name));             \
    ok = ok && out->name != nullptr;                                                            \
  }
  TW_VK_DEVICE_FUNCTIONS(TW_VK_LOAD)
#undef TW_VK_LOAD
  return ok;
}

}  // namespace platform::vk
