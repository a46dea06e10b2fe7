// A stand-in for the Vulkan loader, built as libvulkan.so.1 for tests that
// put its folder first on LD_LIBRARY_PATH: the layer opens it by the same
// dlopen as the real one. It forwards to the real loader, and on demand
//  - fails the Nth call that can fail (creation runs out of memory; submits,
//    waits and command buffer calls lose the device, which then stays lost),
//  - fails the nth call of one entry point, with a result of the test's,
//  - shows made-up adapters, each backed by the real first device,
//  - counts the submitted batches whose finish nobody has seen,
//  - with TW_STANDIN_SKIP_WORK set, runs nothing it is given (a fast
//    adapter, for `make bench-fast`).
// Waits that it fails still wait first, so the layer never frees what the
// real driver is using.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <mutex>
#include <string>
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/standin_vulkan_control.h"

namespace {

std::mutex g_mutex;
long g_armed = 0;     // fail the call with this number; 0: none
long g_calls = 0;     // calls that can fail, since arming
const char* g_fired = nullptr;
bool g_lost = false;  // a loss was made up: submits and waits keep failing
bool g_sticky = false;  // once one call has failed, every later one fails
// Batches as a slow, hung or lost adapter would run them.
int g_batchMs = 0;
// 0: finish after g_batchMs, 1: never, 2: lost after g_batchMs. With
// TW_STANDIN_HANG set, batches never finish from the start: a hung device
// for trying the program by hand.
int g_batchOutcome = std::getenv("TW_STANDIN_HANG") != nullptr ? 1 : 0;
std::map<VkFence, std::chrono::steady_clock::time_point> g_submittedAt;
// Nanoseconds the waits on made-up batches asked for since tw_standin_batches.
uint64_t g_askedNs = 0;
bool g_nonCoherent = false;  // host-visible memory said not to be coherent
long g_flushes = 0;          // vkFlushMappedMemoryRanges calls
std::vector<TwFakeDevice> g_fakes;
// Calls failed by entry point: the nth since arming, and every later one
// when sticky.
struct EntryTarget {
  std::string name;
  long nth;
  VkResult result;
  bool sticky;
};
std::vector<EntryTarget> g_targets;
std::map<std::string, long, std::less<>> g_entryCalls;
// Fences of submitted batches not yet seen signalled.
std::set<VkFence> g_unconfirmed;
VkPhysicalDevice g_realFirst = VK_NULL_HANDLE;

PFN_vkGetInstanceProcAddr Real() {
  static PFN_vkGetInstanceProcAddr gipa = [] {
    void* lib = dlopen(TW_REAL_VULKAN_LOADER, RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr")) : nullptr;
  }();
  return gipa;
}

enum class Kind { kCreate, kLoses, kWait };

VkResult Failure(Kind kind) { return kind == Kind::kCreate ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_ERROR_DEVICE_LOST; }

// What this call returns in place of the real one's; VK_SUCCESS when it
// is not failed.
VkResult Fire(const char* name, Kind kind) {
  std::lock_guard lock(g_mutex);
  if ((kind != Kind::kCreate || g_sticky) && g_lost) return Failure(kind);
  ++g_calls;
  const long call = ++g_entryCalls[name];
  for (const EntryTarget& t : g_targets) {
    if (t.name != name || !(call == t.nth || (t.sticky && call > t.nth))) continue;
    g_fired = name;
    const VkResult result = t.result != VK_SUCCESS ? t.result : Failure(kind);
    if (result == VK_ERROR_DEVICE_LOST) g_lost = true;
    return result;
  }
  if (g_armed == 0 || g_calls != g_armed) return VK_SUCCESS;
  g_fired = name;
  if (kind != Kind::kCreate || g_sticky) g_lost = true;
  return Failure(kind);
}

// A wait for the whole device that succeeded has seen every batch finish.
void Seen(const char* name, VkResult r) {
  if (r != VK_SUCCESS || std::strcmp(name, "vkDeviceWaitIdle") != 0) return;
  std::lock_guard lock(g_mutex);
  g_unconfirmed.clear();
}

// The real handle behind a made-up adapter.
VkPhysicalDevice RealDevice(VkPhysicalDevice pd) {
  for (const auto& f : g_fakes) {
    if (reinterpret_cast<VkPhysicalDevice>(const_cast<TwFakeDevice*>(&f)) == pd) return g_realFirst;
  }
  return pd;
}
const TwFakeDevice* Fake(VkPhysicalDevice pd) {
  for (const auto& f : g_fakes) {
    if (reinterpret_cast<VkPhysicalDevice>(const_cast<TwFakeDevice*>(&f)) == pd) return &f;
  }
  return nullptr;
}

void Override(VkPhysicalDevice pd, VkPhysicalDeviceProperties* p) {
  if (const TwFakeDevice* f = Fake(pd)) {
    p->deviceType = static_cast<VkPhysicalDeviceType>(f->type);
    std::snprintf(p->deviceName, sizeof p->deviceName, "%s", f->name);
    p->vendorID = f->vendorId;
    p->deviceID = f->deviceId;
    if (f->apiVersion != 0) p->apiVersion = f->apiVersion;
  }
}

// One hooked entry point: `real` is filled when the layer asks for it.
template <class PFN, const char* Name, Kind K>
struct Hook;
template <class... A, const char* Name, Kind K>
struct Hook<VkResult(VKAPI_PTR*)(A...), Name, K> {
  static inline VkResult(VKAPI_PTR* real)(A...) = nullptr;
  static VkResult VKAPI_CALL Fn(A... a) {
    const VkResult failed = Fire(Name, K);
    if (failed == VK_SUCCESS) {
      const VkResult r = real(a...);
      Seen(Name, r);
      return r;
    }
    if (K == Kind::kWait) real(a...);
    return failed;
  }
};

#define TW_NAME(name) constexpr char k_##name[] = #name;
#define TW_CREATE(X) \
  X(vkCreateInstance) X(vkEnumerateInstanceVersion) X(vkEnumeratePhysicalDevices)                        \
  X(vkCreateBuffer) X(vkAllocateMemory) X(vkBindBufferMemory) X(vkMapMemory)                             \
  X(vkInvalidateMappedMemoryRanges) X(vkCreateShaderModule) X(vkCreateDescriptorSetLayout)               \
  X(vkCreatePipelineLayout) X(vkCreateComputePipelines) X(vkCreateCommandPool)                           \
  X(vkAllocateCommandBuffers) X(vkCreateFence) X(vkCreateDescriptorPool) X(vkAllocateDescriptorSets)
#define TW_LOSES(X) X(vkQueueSubmit) X(vkResetFences) X(vkBeginCommandBuffer) X(vkEndCommandBuffer) \
  X(vkResetCommandBuffer) X(vkResetDescriptorPool)
#define TW_WAITS(X) X(vkWaitForFences) X(vkGetFenceStatus) X(vkDeviceWaitIdle)
TW_CREATE(TW_NAME)
TW_LOSES(TW_NAME)
TW_WAITS(TW_NAME)
TW_NAME(vkEnumerateDeviceExtensionProperties)
TW_NAME(vkCreateDevice)

// Physical-device calls see through made-up adapters.
PFN_vkEnumeratePhysicalDevices g_realEnumerate = nullptr;
VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance instance, uint32_t* count, VkPhysicalDevice* out) {
  if (const VkResult f = Fire(k_vkEnumeratePhysicalDevices, Kind::kCreate); f != VK_SUCCESS) return f;
  if (g_fakes.empty()) return g_realEnumerate(instance, count, out);
  uint32_t realCount = 1;
  VkPhysicalDevice first = VK_NULL_HANDLE;
  const VkResult r = g_realEnumerate(instance, &realCount, &first);
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return r;
  g_realFirst = first;
  if (out == nullptr) {
    *count = static_cast<uint32_t>(g_fakes.size());
    return VK_SUCCESS;
  }
  const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(g_fakes.size()));
  for (uint32_t i = 0; i < n; ++i) out[i] = reinterpret_cast<VkPhysicalDevice>(&g_fakes[i]);
  *count = n;
  return n < g_fakes.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

PFN_vkEnumerateDeviceExtensionProperties g_realExtensions = nullptr;
VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice pd, const char* layer, uint32_t* count,
                                                       VkExtensionProperties* out) {
  if (const VkResult f = Fire(k_vkEnumerateDeviceExtensionProperties, Kind::kCreate); f != VK_SUCCESS) return f;
  const TwFakeDevice* f = Fake(pd);
  const VkResult r = g_realExtensions(RealDevice(pd), layer, count, out);
  if (out == nullptr || f == nullptr || !f->noPushDescriptor) return r;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < *count; ++i) {
    if (std::strcmp(out[i].extensionName, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) != 0) out[kept++] = out[i];
  }
  *count = kept;
  return r;
}

PFN_vkCreateDevice g_realCreateDevice = nullptr;
VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice pd, const VkDeviceCreateInfo* info, const VkAllocationCallbacks* a,
                                 VkDevice* device) {
  if (const VkResult f = Fire(k_vkCreateDevice, Kind::kCreate); f != VK_SUCCESS) return f;
  return g_realCreateDevice(RealDevice(pd), info, a, device);
}

PFN_vkGetPhysicalDeviceProperties g_realProps = nullptr;
void VKAPI_CALL GetPhysicalDeviceProperties(VkPhysicalDevice pd, VkPhysicalDeviceProperties* p) {
  g_realProps(RealDevice(pd), p);
  Override(pd, p);
}
PFN_vkGetPhysicalDeviceProperties2 g_realProps2 = nullptr;
void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice pd, VkPhysicalDeviceProperties2* p) {
  g_realProps2(RealDevice(pd), p);
  Override(pd, &p->properties);
}
PFN_vkGetPhysicalDeviceFeatures g_realFeatures = nullptr;
void VKAPI_CALL GetPhysicalDeviceFeatures(VkPhysicalDevice pd, VkPhysicalDeviceFeatures* f) {
  g_realFeatures(RealDevice(pd), f);
}
PFN_vkGetPhysicalDeviceFeatures2 g_realFeatures2 = nullptr;
void VKAPI_CALL GetPhysicalDeviceFeatures2(VkPhysicalDevice pd, VkPhysicalDeviceFeatures2* f) {
  g_realFeatures2(RealDevice(pd), f);
}
PFN_vkGetPhysicalDeviceMemoryProperties g_realMemory = nullptr;
void VKAPI_CALL GetPhysicalDeviceMemoryProperties(VkPhysicalDevice pd, VkPhysicalDeviceMemoryProperties* m) {
  g_realMemory(RealDevice(pd), m);
  if (!g_nonCoherent) return;
  // Still coherent underneath: only the flushes the layer makes are counted.
  for (uint32_t i = 0; i < m->memoryTypeCount; ++i) {
    m->memoryTypes[i].propertyFlags &= ~static_cast<VkMemoryPropertyFlags>(VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  }
}

PFN_vkFlushMappedMemoryRanges g_realFlush = nullptr;
VkResult VKAPI_CALL FlushMappedMemoryRanges(VkDevice d, uint32_t n, const VkMappedMemoryRange* ranges) {
  {
    std::lock_guard lock(g_mutex);
    ++g_flushes;
  }
  return g_realFlush(d, n, ranges);
}
PFN_vkGetPhysicalDeviceQueueFamilyProperties g_realFamilies = nullptr;
void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice pd, uint32_t* count,
                                                       VkQueueFamilyProperties* out) {
  g_realFamilies(RealDevice(pd), count, out);
}

PFN_vkVoidFunction Hooked(const char* name, PFN_vkVoidFunction real);

// Submits and waits of the made-up slow, hung or lost adapter.
PFN_vkQueueSubmit g_realSubmit = nullptr;
VkResult VKAPI_CALL QueueSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* info, VkFence fence) {
  if (const VkResult f = Fire(k_vkQueueSubmit, Kind::kLoses); f != VK_SUCCESS) return f;
  // An adapter infinitely fast: what was recorded is not run, the fence
  // signals at once. For benchmarks of what issuing work costs.
  static const bool skipWork = std::getenv("TW_STANDIN_SKIP_WORK") != nullptr;
  const VkSubmitInfo nothing{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  const VkResult r = skipWork ? g_realSubmit(q, 1, &nothing, fence) : g_realSubmit(q, n, info, fence);
  if (r == VK_SUCCESS && fence != VK_NULL_HANDLE) {
    std::lock_guard lock(g_mutex);
    g_submittedAt[fence] = std::chrono::steady_clock::now();
    g_unconfirmed.insert(fence);
  }
  return r;
}

// VK_SUCCESS when the made-up adapter has finished the fence's batch; else
// VK_TIMEOUT or VK_ERROR_DEVICE_LOST, after waiting up to `timeoutNs`.
VkResult MadeUp(VkFence fence, uint64_t timeoutNs) {
  std::chrono::steady_clock::time_point ready;
  int outcome = 0;
  {
    std::lock_guard lock(g_mutex);
    if (g_batchMs == 0 && g_batchOutcome == 0) return VK_SUCCESS;
    const auto it = g_submittedAt.find(fence);
    if (it == g_submittedAt.end()) return VK_SUCCESS;
    ready = it->second + std::chrono::milliseconds(g_batchMs);
    outcome = g_batchOutcome;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(std::min<uint64_t>(timeoutNs, 1'000'000'000'000));
  {
    // What the caller asked to wait, whatever the machine made of it.
    std::lock_guard lock(g_mutex);
    const auto asked = outcome == 1 ? until : std::min(until, ready);
    g_askedNs += static_cast<uint64_t>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(asked - std::chrono::steady_clock::now()).count()));
  }
  if (outcome == 1) {
    std::this_thread::sleep_until(until);
    return VK_TIMEOUT;
  }
  std::this_thread::sleep_until(std::min(until, ready));
  if (std::chrono::steady_clock::now() < ready) return VK_TIMEOUT;
  return outcome == 2 ? VK_ERROR_DEVICE_LOST : VK_SUCCESS;
}

PFN_vkWaitForFences g_realWait = nullptr;
VkResult VKAPI_CALL WaitForFences(VkDevice d, uint32_t n, const VkFence* fences, VkBool32 all, uint64_t timeout) {
  if (const VkResult f = Fire(k_vkWaitForFences, Kind::kWait); f != VK_SUCCESS) {
    g_realWait(d, n, fences, all, timeout);
    return f;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (const VkResult r = MadeUp(fences[i], timeout); r != VK_SUCCESS) return r;
  }
  const VkResult r = g_realWait(d, n, fences, all, timeout);
  if (r == VK_SUCCESS && (all == VK_TRUE || n == 1)) {
    std::lock_guard lock(g_mutex);
    for (uint32_t i = 0; i < n; ++i) g_unconfirmed.erase(fences[i]);
  }
  return r;
}

PFN_vkGetFenceStatus g_realStatus = nullptr;
VkResult VKAPI_CALL GetFenceStatus(VkDevice d, VkFence fence) {
  if (const VkResult f = Fire(k_vkGetFenceStatus, Kind::kWait); f != VK_SUCCESS) {
    g_realStatus(d, fence);
    return f;
  }
  const VkResult r = MadeUp(fence, 0);
  if (r == VK_TIMEOUT) return VK_NOT_READY;
  if (r != VK_SUCCESS) return r;
  const VkResult status = g_realStatus(d, fence);
  if (status == VK_SUCCESS) {
    std::lock_guard lock(g_mutex);
    g_unconfirmed.erase(fence);
  }
  return status;
}

PFN_vkGetDeviceProcAddr g_realGdpa = nullptr;
PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
  return Hooked(name, g_realGdpa(device, name));
}

template <class F>
PFN_vkVoidFunction Swap(PFN_vkVoidFunction real, F*& keep, F* mine) {
  if (real == nullptr) return nullptr;
  keep = reinterpret_cast<F*>(real);
  return reinterpret_cast<PFN_vkVoidFunction>(mine);
}

PFN_vkVoidFunction Hooked(const char* name, PFN_vkVoidFunction real) {
  const std::string_view n(name);
#define TW_HOOK(fn, kind)                                              \
  if (n == #fn) {                                                      \
    using H = Hook<PFN_##fn, k_##fn, kind>;                            \
    return Swap(real, H::real, &H::Fn);                                \
  }
#define TW_HOOK_CREATE(fn) TW_HOOK(fn, Kind::kCreate)
#define TW_HOOK_LOSES(fn) TW_HOOK(fn, Kind::kLoses)
#define TW_HOOK_WAIT(fn) TW_HOOK(fn, Kind::kWait)
  if (n == "vkEnumeratePhysicalDevices") return Swap(real, g_realEnumerate, &EnumeratePhysicalDevices);
  if (n == "vkQueueSubmit") return Swap(real, g_realSubmit, &QueueSubmit);
  if (n == "vkFlushMappedMemoryRanges") return Swap(real, g_realFlush, &FlushMappedMemoryRanges);
  if (n == "vkWaitForFences") return Swap(real, g_realWait, &WaitForFences);
  if (n == "vkGetFenceStatus") return Swap(real, g_realStatus, &GetFenceStatus);
  TW_CREATE(TW_HOOK_CREATE)
  TW_LOSES(TW_HOOK_LOSES)
  TW_WAITS(TW_HOOK_WAIT)
  if (n == "vkEnumerateDeviceExtensionProperties") {
    return Swap(real, g_realExtensions, &EnumerateDeviceExtensionProperties);
  }
  if (n == "vkCreateDevice") return Swap(real, g_realCreateDevice, &CreateDevice);
  if (n == "vkGetPhysicalDeviceProperties") return Swap(real, g_realProps, &GetPhysicalDeviceProperties);
  if (n == "vkGetPhysicalDeviceProperties2") return Swap(real, g_realProps2, &GetPhysicalDeviceProperties2);
  if (n == "vkGetPhysicalDeviceFeatures") return Swap(real, g_realFeatures, &GetPhysicalDeviceFeatures);
  if (n == "vkGetPhysicalDeviceFeatures2") return Swap(real, g_realFeatures2, &GetPhysicalDeviceFeatures2);
  if (n == "vkGetPhysicalDeviceMemoryProperties") return Swap(real, g_realMemory, &GetPhysicalDeviceMemoryProperties);
  if (n == "vkGetPhysicalDeviceQueueFamilyProperties") {
    return Swap(real, g_realFamilies, &GetPhysicalDeviceQueueFamilyProperties);
  }
  if (n == "vkGetDeviceProcAddr") return Swap(real, g_realGdpa, &GetDeviceProcAddr);
  return real;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance,
                                                                                           const char* name) {
  PFN_vkGetInstanceProcAddr real = Real();
  if (real == nullptr) return nullptr;
  if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&vkGetInstanceProcAddr);
  }
  return Hooked(name, real(instance, name));
}

__attribute__((visibility("default"))) void tw_standin_arm(long nth) {
  std::lock_guard lock(g_mutex);
  g_armed = nth;
  g_calls = 0;
  g_fired = nullptr;
  g_lost = false;
  g_sticky = false;
  g_targets.clear();
  g_entryCalls.clear();
  g_unconfirmed.clear();
}

__attribute__((visibility("default"))) void tw_standin_fail_entry(const char* name, long nth, int result,
                                                                  int sticky) {
  std::lock_guard lock(g_mutex);
  g_targets.push_back({name, nth, static_cast<VkResult>(result), sticky != 0});
}

__attribute__((visibility("default"))) long tw_standin_entry_calls(const char* name) {
  std::lock_guard lock(g_mutex);
  const auto it = g_entryCalls.find(std::string_view(name));
  return it == g_entryCalls.end() ? 0 : it->second;
}

__attribute__((visibility("default"))) long tw_standin_unconfirmed() {
  std::lock_guard lock(g_mutex);
  return static_cast<long>(g_unconfirmed.size());
}

__attribute__((visibility("default"))) void tw_standin_arm_sticky(long nth) {
  tw_standin_arm(nth);
  std::lock_guard lock(g_mutex);
  g_sticky = true;
}

__attribute__((visibility("default"))) long tw_standin_non_coherent(int on) {
  std::lock_guard lock(g_mutex);
  g_nonCoherent = on != 0;
  const long flushes = g_flushes;
  g_flushes = 0;
  return flushes;
}

__attribute__((visibility("default"))) void tw_standin_batches(int ms, int outcome) {
  std::lock_guard lock(g_mutex);
  g_batchMs = ms;
  g_batchOutcome = outcome;
  g_submittedAt.clear();
  g_askedNs = 0;
}

__attribute__((visibility("default"))) long tw_standin_waited_ms() {
  std::lock_guard lock(g_mutex);
  return static_cast<long>(g_askedNs / 1'000'000);
}

__attribute__((visibility("default"))) long tw_standin_calls() {
  std::lock_guard lock(g_mutex);
  return g_calls;
}

__attribute__((visibility("default"))) const char* tw_standin_fired() {
  std::lock_guard lock(g_mutex);
  return g_fired;
}

__attribute__((visibility("default"))) void tw_standin_fake_devices(const TwFakeDevice* devices, int count) {
  g_fakes.assign(devices, devices + count);
}

}  // extern "C"
