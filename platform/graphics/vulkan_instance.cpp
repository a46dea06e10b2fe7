// Instances and adapters: the factory lists the physical devices, hardware
// first, and an adapter opens a device on its own.
#include "platform/graphics/vulkan_instance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/graphics/graphics_driver.h"
#include "platform/graphics/hlsl_compiler.h"
#include "platform/graphics/vulkan_context.h"
#include "platform/graphics/vulkan_device.h"
#include "platform/graphics/vulkan_driver.h"
#include "platform/graphics/vulkan_resources.h"
#include "platform/system/text.h"

namespace platform {

namespace {
// Shared by all instances and devices of the process, and changed by Held as it takes over and
// destroys handles.
std::atomic<int64_t> g_live{0};
}  // namespace

int64_t LiveVulkanObjects() { return g_live.load(); }

namespace vulkan {

// Relaxed order is enough: the count must be exact, but no other data is published through it.
void live::Add() { g_live.fetch_add(1, std::memory_order_relaxed); }
void live::Remove() { g_live.fetch_sub(1, std::memory_order_relaxed); }

namespace {

// Reads one hexadecimal number, with or without a 0x prefix. A file that is absent or does not
// parse gives 0, so an unknown id looks the same as a real zero.
uint32_t ReadSysfsHex(const std::string& path) {
  std::ifstream in(path);
  unsigned long value = 0;
  if (in >> std::hex >> value) return static_cast<uint32_t>(value);
  return 0;
}

// Feature levels from the compute limits: 11_0 needs Direct3D 11's compute
// minimums (1024 threads per group, 32 KiB of group-shared memory, 65535
// groups per dimension); 10_x needs the 10.x compute minimums (768 threads,
// 16 KiB, 65535 groups in x and y), and 10_1 also cube-map arrays, which
// 10.1 added. Anything less reaches only the 9_x levels.
D3D_FEATURE_LEVEL LevelFromLimits(const VkPhysicalDeviceLimits& l,
                                  const VkPhysicalDeviceFeatures& f) {
  // All limits must hold together. A device that meets them but allows fewer than 65535 groups in
  // z falls through to the 10.x test, which does not look at z, and gets 10_1 or 10_0.
  const bool d3d11 = l.maxComputeWorkGroupInvocations >= 1024 &&
                     l.maxComputeSharedMemorySize >= 32768 && l.maxComputeWorkGroupSize[0] >= 1024 &&
                     l.maxComputeWorkGroupCount[0] >= 65535 && l.maxComputeWorkGroupCount[1] >= 65535 &&
                     l.maxComputeWorkGroupCount[2] >= 65535;
  if (d3d11) return D3D_FEATURE_LEVEL_11_0;
  const bool d3d10 = l.maxComputeWorkGroupInvocations >= 768 && l.maxComputeSharedMemorySize >= 16384 &&
                     l.maxComputeWorkGroupCount[0] >= 65535 && l.maxComputeWorkGroupCount[1] >= 65535;
  if (d3d10) return f.imageCubeArray ? D3D_FEATURE_LEVEL_10_1 : D3D_FEATURE_LEVEL_10_0;
  return D3D_FEATURE_LEVEL_9_3;
}

}  // namespace

// Gathers all that is later needed to list, sort and open a physical device, so that adapters need
// not query it again. Optional facts are read only where the device's version or extensions allow
// it; otherwise the zeroed structures stand. Lists are asked for twice, first for the count and
// then for the content.
AdapterFacts ReadAdapter(const Instance& inst, VkPhysicalDevice pd) {
  AdapterFacts a;
  a.physical = pd;
  const auto& fn = inst.fn;

  VkPhysicalDeviceProperties basic{};
  fn.vkGetPhysicalDeviceProperties(pd, &basic);
  a.apiVersion = basic.apiVersion;
  const bool v11 = basic.apiVersion >= VK_API_VERSION_1_1;

  uint32_t extCount = 0;
  std::vector<VkExtensionProperties> exts;
  if (fn.vkEnumerateDeviceExtensionProperties(pd, nullptr, &extCount, nullptr) == VK_SUCCESS) {
    exts.resize(extCount);
    const VkResult r = fn.vkEnumerateDeviceExtensionProperties(pd, nullptr, &extCount, exts.data());
    // The list can change between the two calls, so the count is clipped to the room there was.
    // VK_INCOMPLETE still leaves usable entries; any other failure drops them all, and the
    // optional extensions count as absent.
    exts.resize(r == VK_SUCCESS || r == VK_INCOMPLETE ? std::min<size_t>(extCount, exts.size()) : 0);
  }
  bool pciInfo = false;
  for (const auto& e : exts) {
    const std::string_view name(e.extensionName, strnlen(e.extensionName, VK_MAX_EXTENSION_NAME_SIZE));
    if (name == VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) a.pushDescriptor = true;
    if (name == VK_EXT_ROBUSTNESS_2_EXTENSION_NAME) a.robustness2 = true;
    if (name == VK_EXT_PCI_BUS_INFO_EXTENSION_NAME) pciInfo = true;
  }

  // The *2 queries are core from Vulkan 1.1 on; an older device answers the
  // plain ones and is listed without compute.
  VkPhysicalDevicePCIBusInfoPropertiesEXT pci{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT};
  VkPhysicalDeviceIDProperties ids{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceRobustness2FeaturesEXT robust{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  const bool v12 = basic.apiVersion >= VK_API_VERSION_1_2;
  if (v11) {
    props.pNext = &ids;
    if (pciInfo) ids.pNext = &pci;
    // Each structure is put at the head of the chain. A 1.2 device with PCI information is asked
    // through props, driver, ids, pci; a 1.1 device without it through props, ids. A structure the
    // device does not know must stay out.
    if (v12) {
      driver.pNext = props.pNext;
      props.pNext = &driver;
    }
    fn.vkGetPhysicalDeviceProperties2(pd, &props);
    if (a.robustness2) features.pNext = &robust;
    fn.vkGetPhysicalDeviceFeatures2(pd, &features);
  } else {
    props.properties = basic;
    fn.vkGetPhysicalDeviceFeatures(pd, &features.features);
    // The chained structures were not filled here. Left true, pciInfo would lead to the sysfs
    // entry of device 0000:00:00.0, which need not be this adapter.
    pciInfo = false;
    a.robustness2 = false;
  }
  // Having the extension is not enough, as each of its features is reported separately.
  a.nullDescriptor = a.robustness2 && robust.nullDescriptor;
  a.robustBufferAccess2 = a.robustness2 && robust.robustBufferAccess2;
  a.robustBufferAccess = features.features.robustBufferAccess;

  uint32_t familyCount = 0;
  fn.vkGetPhysicalDeviceQueueFamilyProperties(pd, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  fn.vkGetPhysicalDeviceQueueFamilyProperties(pd, &familyCount, families.data());
  families.resize(std::min<size_t>(familyCount, families.size()));
  // The first family that can compute is taken, even if it also does graphics. With none, compute
  // keeps its initial value.
  for (uint32_t i = 0; i < families.size(); ++i) {
    if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) && families[i].queueCount > 0) {
      a.compute = true;
      a.queueFamily = i;
      break;
    }
  }
  const auto& p = props.properties;
  a.type = p.deviceType;
  a.highestLevel = LevelFromLimits(p.limits, features.features);
  a.storageAlignment = p.limits.minStorageBufferOffsetAlignment;
  a.driverVersion = p.driverVersion;
  if (v12) {
    a.driverName.assign(driver.driverName, strnlen(driver.driverName, VK_MAX_DRIVER_NAME_SIZE));
    const std::string_view info(driver.driverInfo, strnlen(driver.driverInfo, VK_MAX_DRIVER_INFO_SIZE));
    if (!info.empty()) a.driverName += " (" + std::string(info) + ")";
  }
  for (int i = 0; i < 3; ++i) a.maxGroupSize[i] = p.limits.maxComputeWorkGroupSize[i];
  for (int i = 0; i < 3; ++i) a.maxGroupCount[i] = p.limits.maxComputeWorkGroupCount[i];
  a.maxGroupInvocations = p.limits.maxComputeWorkGroupInvocations;
  // Compute work here needs Vulkan 1.1; descriptors are pushed where the
  // device can, and bound as sets where it cannot.
  if (!v11) a.compute = false;

  WString name = Widen(p.deviceName);
  // Description has room for 128 characters, so the last one is left for the terminating zero.
  if (name.size() > 127) name.resize(127);
  std::copy(name.begin(), name.end(), a.desc.Description);
  a.desc.VendorId = p.vendorID;
  a.desc.DeviceId = p.deviceID;
  if (pciInfo) {
    char path[96];
    // Domain 0, bus 3, device 0, function 0 gives "/sys/bus/pci/devices/0000:03:00.0/"; sysfs
    // names its directories with just this padding.
    std::snprintf(path, sizeof path, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/", pci.pciDomain,
                  pci.pciBus, pci.pciDevice, pci.pciFunction);
    const std::string dir(path);
    // The device half goes on top: subsystem device 0x0001 and vendor 0x0002 make 0x00010002.
    a.desc.SubSysId = (ReadSysfsHex(dir + "subsystem_device") << 16) |
                      ReadSysfsHex(dir + "subsystem_vendor");
    a.desc.Revision = ReadSysfsHex(dir + "revision");
  }
  VkPhysicalDeviceMemoryProperties mem;
  fn.vkGetPhysicalDeviceMemoryProperties(pd, &mem);
  for (uint32_t i = 0; i < mem.memoryHeapCount; ++i) {
    const bool local = mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
    const auto size = static_cast<size_t>(mem.memoryHeaps[i].size);
    // Only a discrete card's local heaps count as dedicated. An integrated one often marks
    // ordinary system memory as device local, so its 8 GiB heap is added to the shared figure
    // instead.
    if (local && a.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
      a.desc.DedicatedVideoMemory += size;
    } else {
      a.desc.SharedSystemMemory += size;
    }
  }
  // Stays false for a device older than 1.1, since ids was never filled. The eight bytes are split
  // into the low and the high half.
  if (ids.deviceLUIDValid) {
    std::memcpy(&a.desc.AdapterLuid.LowPart, ids.deviceLUID, 4);
    std::memcpy(&a.desc.AdapterLuid.HighPart, ids.deviceLUID + 4, 4);
  }
  return a;
}

// Lower ranks are listed first. Unknown types rank 3, ahead of CPU devices at 4, so a software
// renderer comes last.
int TypeRank(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 4;
    default: return 3;
  }
}


namespace {

// One listed device. It shares ownership of the instance, which therefore outlives the factory for
// as long as an adapter is held.
class Adapter final : public ComObject<DriverAdapter> {
 public:
  Adapter(std::shared_ptr<Instance> instance, AdapterFacts facts)
      : instance_(std::move(instance)), facts_(facts) {}

  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = facts_.desc;
    return S_OK;
  }

  void GetDetails(AdapterDetails* details) override {
    switch (facts_.type) {
      case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: details->type = "discrete"; break;
      case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: details->type = "integrated"; break;
      case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: details->type = "virtual"; break;
      case VK_PHYSICAL_DEVICE_TYPE_CPU: details->type = "cpu"; break;
      default: details->type = "other"; break;
    }
    details->driverName = facts_.driverName;
    const uint32_t v = facts_.driverVersion;
    char text[48];
    // The fields are 10, 8, 8 and 6 bits wide: (535 << 22) | (129 << 14) | (3 << 6) prints as
    // 535.129.3.0.
    if (facts_.desc.VendorId == 0x10DE) {
      // NVIDIA packs its version in fields of its own.
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 22, (v >> 14) & 0xFF, (v >> 6) & 0xFF, v & 0x3F);
    } else {
      // Other drivers are read with Vulkan's own packing, where (1 << 22) | (3 << 12) | 5 prints
      // as 1.3.5.
      std::snprintf(text, sizeof text, "%u.%u.%u", VK_API_VERSION_MAJOR(v), VK_API_VERSION_MINOR(v),
                    VK_API_VERSION_PATCH(v));
    }
    details->driverVersion = text;
    std::snprintf(text, sizeof text, "%u.%u.%u", VK_API_VERSION_MAJOR(facts_.apiVersion),
                  VK_API_VERSION_MINOR(facts_.apiVersion), VK_API_VERSION_PATCH(facts_.apiVersion));
    details->apiVersion = text;
  }

  // The feature level is settled before any device is made, so a request the adapter cannot meet
  // costs nothing. Each output may be null, and none is written on failure. The device and the
  // context share one DeviceState.
  HRESULT CreateDevice(uint32_t flags, const D3D_FEATURE_LEVEL* levels, uint32_t levelCount,
                       ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                       ID3D11DeviceContext** context) override {
    D3D_FEATURE_LEVEL picked{};
    if (!PickFeatureLevel(facts_.highestLevel, levels, levelCount, &picked)) return E_INVALIDARG;
    std::shared_ptr<DeviceState> state;
    const HRESULT hr = CreateVulkanDevice(instance_, facts_, flags, &state);
    if (FAILED(hr)) return hr;
    if (featureLevel) *featureLevel = picked;
    if (device) *device = MakeDevice(state);
    if (context) *context = MakeContext(state);
    return S_OK;
  }

 private:
  std::shared_ptr<Instance> instance_;
  AdapterFacts facts_;
};

// Holds the sorted adapter list as it was when the factory was made; devices that appear later
// need a new factory.
class Factory final : public ComObject<IDXGIFactory> {
 public:
  Factory(std::shared_ptr<Instance> instance, std::vector<AdapterFacts> adapters)
      : instance_(std::move(instance)), adapters_(std::move(adapters)) {}

  HRESULT EnumAdapters(uint32_t ordinal, IDXGIAdapter** adapter) override {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    // Callers count up from 0 until they get this code, so a machine without devices gives it at
    // once. Each successful call makes a new Adapter with its own copy of the facts.
    if (ordinal >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
    *adapter = new Adapter(instance_, adapters_[ordinal]);
    return S_OK;
  }

 private:
  std::shared_ptr<Instance> instance_;
  std::vector<AdapterFacts> adapters_;
};

class VulkanDriver final : public GraphicsDriver {
 public:
  explicit VulkanDriver(const VulkanDeviceChoices& choices) : choices_(choices) {}

  // Every failure on the way returns DXGI_ERROR_UNSUPPORTED with a null factory. Success does not
  // mean that there is an adapter, as the device list may be empty.
  HRESULT CreateFactory(IDXGIFactory** factory) override {
    *factory = nullptr;
    const vk::GlobalFunctions* g = vk::LoadVulkan();
    if (g == nullptr) return DXGI_ERROR_UNSUPPORTED;
    uint32_t version = VK_API_VERSION_1_0;
    // A loader without this function is a 1.0 loader. A failed query is treated the same way, and
    // both are refused below.
    if (g->vkEnumerateInstanceVersion && g->vkEnumerateInstanceVersion(&version) != VK_SUCCESS) {
      version = VK_API_VERSION_1_0;
    }
    if (version < VK_API_VERSION_1_1) return DXGI_ERROR_UNSUPPORTED;

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Tarnwell";
    app.applicationVersion = VK_MAKE_VERSION(0, 15, 0);
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    auto instance = std::make_shared<Instance>();
    instance->choices = choices_;
    instance->global = g;
    VkInstance handle = VK_NULL_HANDLE;
    if (g->vkCreateInstance(&info, nullptr, &handle) != VK_SUCCESS) return DXGI_ERROR_UNSUPPORTED;
    const auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(g->vkGetInstanceProcAddr(handle, "vkDestroyInstance"));
    // Owned before anything else can fail, so that the early returns below destroy the instance.
    // Its destroy function is looked up separately because the table is not loaded yet.
    instance->handle = HeldInstance(handle, {destroy});
    if (!vk::LoadInstanceFunctions(*g, handle, &instance->fn)) return DXGI_ERROR_UNSUPPORTED;
    uint32_t count = 0;
    if (instance->fn.vkEnumeratePhysicalDevices(handle, &count, nullptr) != VK_SUCCESS) {
      return DXGI_ERROR_UNSUPPORTED;
    }
    std::vector<VkPhysicalDevice> devices(count);
    const VkResult listed = instance->fn.vkEnumeratePhysicalDevices(handle, &count, devices.data());
    if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) return DXGI_ERROR_UNSUPPORTED;
    // Fewer devices may be written than were counted; the unused tail is cut off.
    devices.resize(std::min<size_t>(count, devices.size()));
    std::vector<AdapterFacts> adapters;
    for (VkPhysicalDevice pd : devices) {
      if (pd != VK_NULL_HANDLE) adapters.push_back(ReadAdapter(*instance, pd));
    }
    // Stable, so devices of equal rank keep the order in which Vulkan listed them, and ordinals do
    // not shuffle between two cards of one type.
    std::stable_sort(adapters.begin(), adapters.end(), [](const auto& a, const auto& b) {
      return TypeRank(a.type) < TypeRank(b.type);
    });
    *factory = new Factory(std::move(instance), std::move(adapters));
    return S_OK;
  }

  // The numeric argument is ignored. On failure the messages go to `errors`, if given, with their
  // terminating zero, and `code` is not written. SPIR-V is made of 32-bit words, so its size is
  // multiplied by 4 to give bytes.
  HRESULT Compile(std::string_view source, const char* fileName, const char* entryPoint,
                  const char* profile, uint32_t, ID3D10Blob** code, ID3D10Blob** errors) override {
    HlslCompileResult r = CompileHlsl(source, fileName, entryPoint, profile);
    if (!r.ok) {
      if (errors) *errors = MakeBlob(r.messages.c_str(), r.messages.size() + 1);
      return E_FAIL;
    }
    *code = MakeBlob(r.spirv.data(), r.spirv.size() * 4);
    return S_OK;
  }

 private:
  VulkanDeviceChoices choices_;
};

}  // namespace

}  // namespace vulkan

// Made on the first call and kept until the process ends, so callers may hold on to the reference.
GraphicsDriver& VulkanGraphicsDriver() {
  static vulkan::VulkanDriver driver{VulkanDeviceChoices{}};
  return driver;
}

std::unique_ptr<GraphicsDriver> MakeVulkanDriver(const VulkanDeviceChoices& choices) {
  return std::make_unique<vulkan::VulkanDriver>(choices);
}

}  // namespace platform
