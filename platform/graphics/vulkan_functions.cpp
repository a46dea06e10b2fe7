/*
 * Opens the system's Vulkan library and fills three tables of function pointers, each looked up
 * through the one before: global functions first, then an instance's, then a device's. LoadVulkan
 * must therefore come first, and its table is kept for the whole process. The other two loaders
 * fill tables that their callers own and return false when a required entry is missing. Builds
 * with AddressSanitizer also try to open the installed drivers beforehand, so that they stay
 * mapped.
 */
#include "platform/graphics/vulkan_functions.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace platform::vk {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The library a driver's manifest names: a bare name is found as dlopen
// finds it, a relative path beside the manifest.
std::string DriverLibrary(const std::filesystem::path& manifest) {
  std::ifstream in(manifest);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t key = text.find("\"library_path\"");
  if (key == std::string::npos) return {};
  const size_t open = text.find('"', text.find(':', key));
  const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos) return {};
  const std::filesystem::path library = text.substr(open + 1, close - open - 1);
  if (library.is_absolute() || !library.has_parent_path()) return library;
  return manifest.parent_path() / library;
}

// A driver's memory that outlives the loader's hold on it is reported by
// LeakSanitizer from an unmapped, unnamed module that no suppression can
// name; sanitizer builds keep every driver mapped, so reports name it.
void KeepDriversMapped() {
  std::string places;
  for (const char* name : {"VK_DRIVER_FILES", "VK_ICD_FILENAMES"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      places = value;
      break;
    }
  }
  if (places.empty()) places = "/etc/vulkan/icd.d:/usr/local/share/vulkan/icd.d:/usr/share/vulkan/icd.d";
  std::error_code ec;
  // With "/a:/b" start goes 0, 3, 6, and the loop ends once it is past the length of 5. The last
  // piece has no colon after it, so npos is clipped to the size.
  for (size_t start = 0; start <= places.size();) {
    const size_t end = std::min(places.find(':', start), places.size());
    const std::filesystem::path place = places.substr(start, end - start);
    start = end + 1;
    std::vector<std::filesystem::path> manifests;
    if (std::filesystem::is_directory(place, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(place, ec)) manifests.push_back(entry.path());
    } else if (!place.empty()) {
      manifests.push_back(place);
    }
    for (const auto& manifest : manifests) {
      const std::string library = DriverLibrary(manifest);
      // The handle is dropped, as RTLD_NODELETE alone keeps the library mapped; one that fails to
      // open is passed over.
      if (!library.empty()) dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
  }
}
#endif

}  // namespace

// The lambda runs once, on the first call, and its result is kept, so a failed search is not
// repeated. The library stays open because the table's pointers lead into it.
const GlobalFunctions* LoadVulkan() {
  static GlobalFunctions functions;
  static const GlobalFunctions* loaded = [] () -> const GlobalFunctions* {
#if defined(__SANITIZE_ADDRESS__)
    KeepDriversMapped();
#endif
    void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) lib = dlopen("libvulkan.so", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    functions.vkGetInstanceProcAddr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
    if (functions.vkGetInstanceProcAddr == nullptr) return nullptr;
#define TW_VK_LOAD(name) \
  functions.name = reinterpret_cast<PFN_##name>(functions.vkGetInstanceProcAddr(nullptr, #name));
    // Only global names may be looked up with a null instance. vkEnumerateInstanceVersion may stay
    // null, as a 1.0 loader lacks it, so vkCreateInstance alone decides success.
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

// vkCmdPushDescriptorSetKHR is the one listed name that ends in KHR. Without the extension it
// stays null and does not count as missing.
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
