// The graphics layer on Vulkan: adapters are physical devices, a device is a
// Vulkan device with one compute queue, and the immediate context records
// dispatches into command buffers that it submits in batches.
#include "platform/graphics/vulkan_driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <pthread.h>

#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/com_object.h"
#include "platform/graphics/graphics_driver.h"
#include "platform/graphics/hlsl_compiler.h"
#include "platform/system/text.h"
#include "platform/graphics/vulkan_functions.h"

namespace platform {

namespace {

// Runs Direct3D 11 compute work on Vulkan, from listing adapters to reading results back. A
// factory built on one Vulkan instance hands out adapters, and an adapter makes a DeviceState that
// its Device and Context share. Dispatches and copies are recorded into the current slot of a ring
// of command buffers; a full batch is submitted, and recording moves to the next slot, waiting if
// that one is still in flight. Released objects sit in a garbage list until the last batch that
// may use them has completed. DeviceState's recording and garbage calls do not lock, so their
// callers take Lock() first.
std::atomic<int64_t> g_live{0};

// Called once for a Vulkan object made, as Destroyed() is for one destroyed, so the count returns
// to 0 when nothing leaks. Relaxed order is enough because the counter guards no other data.
// Command buffers are not counted; they go with their pool.
void Created() { g_live.fetch_add(1, std::memory_order_relaxed); }
void Destroyed() { g_live.fetch_sub(1, std::memory_order_relaxed); }

// ---- instance and adapters ------------------------------------------------

struct Instance {
  const vk::GlobalFunctions* global = nullptr;
  vk::InstanceFunctions fn;
  VkInstance handle = VK_NULL_HANDLE;

  ~Instance() {
    // The handle is null when creation failed or when CreateFactory has already destroyed the
    // instance by hand because `fn` could not be loaded in full.
    if (handle != VK_NULL_HANDLE) {
      fn.vkDestroyInstance(handle, nullptr);
      Destroyed();
    }
  }
};

// What ReadAdapter learns of a physical device, copied by value into the objects that need it. The
// physical handle is valid only while its Vulkan instance lives, so the holders keep a shared
// pointer to the Instance beside it.
struct AdapterFacts {
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  DXGI_ADAPTER_DESC desc{};
  D3D_FEATURE_LEVEL highestLevel = D3D_FEATURE_LEVEL_9_3;
  // Whether a device can be made here: needs a compute queue, Vulkan 1.1 and push descriptors
  // together. queueFamily has no meaning without a compute queue.
  bool compute = false;
  uint32_t queueFamily = 0;
  bool pushDescriptor = false;
  bool robustness2 = false;
  bool nullDescriptor = false;
  bool robustBufferAccess2 = false;
  bool robustBufferAccess = false;
};

// Reads one hexadecimal number such as 0x1234; the stream accepts the prefix in hex mode. A
// missing or unreadable file gives 0.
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
  // The limits must all hold at once. A device with 896 threads per group, 32 KiB and 65535 groups
  // in each dimension fails here but passes the 10.x test below.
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

AdapterFacts ReadAdapter(const Instance& inst, VkPhysicalDevice pd) {
  AdapterFacts a;
  a.physical = pd;
  const auto& fn = inst.fn;

  // Vulkan's two-call pattern: the first call gives the count, the second fills the array.
  uint32_t extCount = 0;
  fn.vkEnumerateDeviceExtensionProperties(pd, nullptr, &extCount, nullptr);
  std::vector<VkExtensionProperties> exts(extCount);
  fn.vkEnumerateDeviceExtensionProperties(pd, nullptr, &extCount, exts.data());
  bool pciInfo = false;
  for (const auto& e : exts) {
    const std::string_view name(e.extensionName);
    if (name == VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) a.pushDescriptor = true;
    if (name == VK_EXT_ROBUSTNESS_2_EXTENSION_NAME) a.robustness2 = true;
    if (name == VK_EXT_PCI_BUS_INFO_EXTENSION_NAME) pciInfo = true;
  }

  VkPhysicalDevicePCIBusInfoPropertiesEXT pci{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT};
  VkPhysicalDeviceIDProperties ids{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  props.pNext = &ids;
  // A structure of an extension the device lacks must not be chained, so the PCI one is linked,
  // and later read, just when its name was found.
  if (pciInfo) ids.pNext = &pci;
  fn.vkGetPhysicalDeviceProperties2(pd, &props);

  VkPhysicalDeviceRobustness2FeaturesEXT robust{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // Without the extension `robust` stays zeroed and out of the chain, and the two facts drawn from
  // it come out false.
  if (a.robustness2) features.pNext = &robust;
  fn.vkGetPhysicalDeviceFeatures2(pd, &features);
  a.nullDescriptor = a.robustness2 && robust.nullDescriptor;
  a.robustBufferAccess2 = a.robustness2 && robust.robustBufferAccess2;
  a.robustBufferAccess = features.features.robustBufferAccess;

  uint32_t familyCount = 0;
  fn.vkGetPhysicalDeviceQueueFamilyProperties(pd, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  fn.vkGetPhysicalDeviceQueueFamilyProperties(pd, &familyCount, families.data());
  // The first family with compute is taken, whatever else it can do; CreateVulkanDevice makes its
  // one queue there.
  for (uint32_t i = 0; i < familyCount; ++i) {
    if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
      a.compute = true;
      a.queueFamily = i;
      break;
    }
  }
  const auto& p = props.properties;
  a.type = p.deviceType;
  a.highestLevel = LevelFromLimits(p.limits, features.features);
  // Compute work here needs Vulkan 1.1 and push descriptors.
  if (p.apiVersion < VK_API_VERSION_1_1 || !a.pushDescriptor) a.compute = false;

  WString name = Widen(p.deviceName);
  // Description has room for 128 characters and starts zeroed, so stopping at 127 leaves a
  // terminating zero in place.
  if (name.size() > 127) name.resize(127);
  std::copy(name.begin(), name.end(), a.desc.Description);
  a.desc.VendorId = p.vendorID;
  a.desc.DeviceId = p.deviceID;
  if (pciInfo) {
    // Domain 0, bus 1, device 0, function 0 gives the directory 0000:01:00.0.
    char path[96];
    std::snprintf(path, sizeof path, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/", pci.pciDomain,
                  pci.pciBus, pci.pciDevice, pci.pciFunction);
    const std::string dir(path);
    // The subsystem device goes in the high half and its vendor in the low half: 0x1234 and 0xabcd
    // give 0x1234abcd.
    a.desc.SubSysId = (ReadSysfsHex(dir + "subsystem_device") << 16) |
                      ReadSysfsHex(dir + "subsystem_vendor");
    a.desc.Revision = ReadSysfsHex(dir + "revision");
  }
  VkPhysicalDeviceMemoryProperties mem;
  fn.vkGetPhysicalDeviceMemoryProperties(pd, &mem);
  // Device-local heaps count as dedicated on a discrete GPU alone. An integrated GPU's local heap
  // is system memory too, so there everything is added to the shared figure.
  for (uint32_t i = 0; i < mem.memoryHeapCount; ++i) {
    const bool local = mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
    const auto size = static_cast<size_t>(mem.memoryHeaps[i].size);
    if (local && a.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
      a.desc.DedicatedVideoMemory += size;
    } else {
      a.desc.SharedSystemMemory += size;
    }
  }
  // The LUID is eight bytes, low part first; without a valid one the description keeps zeros.
  if (ids.deviceLUIDValid) {
    std::memcpy(&a.desc.AdapterLuid.LowPart, ids.deviceLUID, 4);
    std::memcpy(&a.desc.AdapterLuid.HighPart, ids.deviceLUID + 4, 4);
  }
  return a;
}

// Hardware first, CPU implementations last.
int TypeRank(VkPhysicalDeviceType t) {
  // CreateFactory sorts by this, lowest first. A type not named here ranks 3, just ahead of CPU
  // implementations.
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 4;
    default: return 3;
  }
}

// ---- device state -----------------------------------------------------------

// A lock that the thread holding it may take again (a release inside a
// locked call can destroy an object that locks too). Uncontended it costs
// one compare-and-swap; the immediate context is rarely shared.
class RecursiveLock {
 public:
  // Takes the lock or, if this thread already holds it, goes one level deeper. A relaxed read is
  // enough for that test: the owner can equal this thread's id only if this thread stored it. Each
  // lock() needs its own unlock().
  void lock() {
    const uintptr_t me = Self();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    uintptr_t expected = 0;
    // A failed exchange writes the owner it saw into `expected`. That must go back to 0, or the
    // next try could take the lock away from its holder.
    while (!owner_.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
      expected = 0;
      std::this_thread::yield();
    }
    depth_ = 1;
  }
  void unlock() {
    // Just the outermost unlock frees the lock: after two lock() calls the first unlock() leaves a
    // depth of 1. The release store pairs with the acquire in lock(), so the next holder sees what
    // was written under the lock.
    if (--depth_ == 0) owner_.store(0, std::memory_order_release);
  }

 private:
  static uintptr_t Self() { return static_cast<uintptr_t>(pthread_self()); }
  // 0 means free. The depth beside it needs no atomic, as the owner alone touches it.
  std::atomic<uintptr_t> owner_{0};
  uint32_t depth_ = 0;
};

struct Buffer;

// The Vulkan device and all that recording shares: ring, serials, garbage and fallback buffers.
// Device, Context, buffers, views and shaders hold it by shared pointer, so it is destroyed after
// the last of them. Work with serial s counts as finished once completedSerial >= s.
struct DeviceState {
  // Keeps the instance alive past the device: members are destroyed after the destructor's body,
  // which destroys the device.
  std::shared_ptr<Instance> instance;
  AdapterFacts adapter;
  vk::DeviceFunctions fn;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  // False for D3D11_CREATE_DEVICE_SINGLETHREADED; Lock() then returns a lock that holds nothing,
  // so callers need no second path.
  bool locking = true;
  RecursiveLock mutex;

  struct Batch {
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    uint64_t serial = 0;
    // Set by Submit() and cleared by Wait(). A slot that was not submitted must not be waited on,
    // since nothing would signal its fence.
    bool submitted = false;
  };
  VkCommandPool pool = VK_NULL_HANDLE;
  // One slot more than may be in flight, so there is one to record into while the others run.
  std::array<Batch, kMaxSubmissionsInFlight + 1> ring{};
  size_t current = 0;
  bool recording = false;
  uint32_t commandsInBatch = 0;
  uint64_t nextSerial = 1;  // serial of the batch being recorded
  uint64_t beginCount = 0;  // command buffers begun: bound state starts afresh in each
  uint64_t completedSerial = 0;

  struct Garbage {
    // The last batch that may use these objects. Defer() fills it in, so callers pass 0.
    uint64_t serial;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  };
  std::vector<Garbage> garbage;

  // 64 KiB of zeros for unbound constant buffers and, without null
  // descriptors, unbound views; a scratch buffer takes unbound UAV writes.
  VkBuffer zeroBuffer = VK_NULL_HANDLE;
  VkDeviceMemory zeroMemory = VK_NULL_HANDLE;
  VkBuffer scratchBuffer = VK_NULL_HANDLE;
  VkDeviceMemory scratchMemory = VK_NULL_HANDLE;
  static constexpr VkDeviceSize kZeroSize = 65536;

  // Waits for the device to go idle before destroying anything, and destroys the device itself
  // last, after what was made from it. Null handles are passed over, so this also cleans up after
  // a CreateVulkanDevice that stopped half way.
  ~DeviceState() {
    if (device == VK_NULL_HANDLE) return;
    fn.vkDeviceWaitIdle(device);
    // Garbage never carries a serial above nextSerial, so this lets Collect() destroy all of it,
    // including what was tagged for a batch that was not sent.
    completedSerial = nextSerial;
    Collect();
    DestroyBuffer(zeroBuffer, zeroMemory);
    DestroyBuffer(scratchBuffer, scratchMemory);
    for (auto& b : ring) {
      if (b.fence != VK_NULL_HANDLE) {
        fn.vkDestroyFence(device, b.fence, nullptr);
        Destroyed();
      }
    }
    if (pool != VK_NULL_HANDLE) {
      fn.vkDestroyCommandPool(device, pool, nullptr);
      Destroyed();
    }
    fn.vkDestroyDevice(device, nullptr);
    Destroyed();
  }

  std::unique_lock<RecursiveLock> Lock() {
    return locking ? std::unique_lock<RecursiveLock>(mutex) : std::unique_lock<RecursiveLock>();
  }

  // Accepts null for either handle and nulls what it destroys, so it also serves half-made buffers
  // and may be called twice.
  void DestroyBuffer(VkBuffer& b, VkDeviceMemory& m) {
    if (b != VK_NULL_HANDLE) {
      fn.vkDestroyBuffer(device, b, nullptr);
      Destroyed();
      b = VK_NULL_HANDLE;
    }
    if (m != VK_NULL_HANDLE) {
      fn.vkFreeMemory(device, m, nullptr);
      Destroyed();
      m = VK_NULL_HANDLE;
    }
  }

  // Objects are destroyed once the work that may use them has finished.
  void Defer(Garbage g) {
    // Tagged with the batch being recorded, which may refer to the object. With nextSerial 5 it
    // waits for batch 5; with nothing recorded the tag drops to 4 below, and if batch 4 has
    // completed Collect() destroys the object at once.
    g.serial = nextSerial;
    garbage.push_back(g);
    if (!recording && commandsInBatch == 0) {
      // Nothing is being recorded: only submitted work can use it.
      garbage.back().serial = nextSerial - 1;
      Collect();
    }
  }

  // Destroys what no unfinished batch can use and packs the rest to the front in order. With
  // completedSerial 4, entries tagged 3 and 4 go and one tagged 5 stays. An entry may leave
  // handles null that it does not need.
  void Collect() {
    auto keep = garbage.begin();
    for (auto& g : garbage) {
      if (g.serial > completedSerial) {
        *keep++ = g;
        continue;
      }
      DestroyBuffer(g.buffer, g.memory);
      if (g.pipeline != VK_NULL_HANDLE) {
        fn.vkDestroyPipeline(device, g.pipeline, nullptr);
        Destroyed();
      }
      if (g.layout != VK_NULL_HANDLE) {
        fn.vkDestroyPipelineLayout(device, g.layout, nullptr);
        Destroyed();
      }
      if (g.setLayout != VK_NULL_HANDLE) {
        fn.vkDestroyDescriptorSetLayout(device, g.setLayout, nullptr);
        Destroyed();
      }
    }
    garbage.erase(keep, garbage.end());
  }

  // Bit i of `bits` says that memory type i may be used. Preferences are the outer loop, so a
  // better match at a higher index wins: if type 1 is device-local and type 3 is device-local and
  // host-visible, asking for both properties first gives 3. A preference of 0 takes any allowed
  // type, and -1 means that none fits.
  int32_t FindMemoryType(uint32_t bits, std::initializer_list<VkMemoryPropertyFlags> preferences) const {
    for (VkMemoryPropertyFlags want : preferences) {
      for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) {
          return static_cast<int32_t>(i);
        }
      }
    }
    return -1;
  }

  // A buffer with its own memory; `hostVisible` tells whether it can be mapped.
  bool MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, bool staging, VkBuffer* buffer,
                  VkDeviceMemory* mem, bool* hostVisible, bool* coherent) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (fn.vkCreateBuffer(device, &info, nullptr, buffer) != VK_SUCCESS) return false;
    Created();
    VkMemoryRequirements req;
    fn.vkGetBufferMemoryRequirements(device, *buffer, &req);
    constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    constexpr VkMemoryPropertyFlags kHost =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // The host reads staging memory, so cached memory is asked for first and host-visible is the
    // least accepted. Other buffers prefer device-local memory that the host can write too, which
    // spares Upload() the temporary buffer and the copy.
    const int32_t type =
        staging ? FindMemoryType(req.memoryTypeBits, {kHost | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, kHost,
                                                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT})
                : FindMemoryType(req.memoryTypeBits, {kLocal | kHost, kLocal, 0});
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = static_cast<uint32_t>(type);
    // A type of -1 stops here before any allocation is tried. The buffer made above is destroyed,
    // so a failure leaves nothing behind.
    if (type < 0 || fn.vkAllocateMemory(device, &alloc, nullptr, mem) != VK_SUCCESS) {
      *mem = VK_NULL_HANDLE;
      DestroyBuffer(*buffer, *mem);
      return false;
    }
    Created();
    if (fn.vkBindBufferMemory(device, *buffer, *mem, 0) != VK_SUCCESS) {
      DestroyBuffer(*buffer, *mem);
      return false;
    }
    const auto flags = memory.memoryTypes[type].propertyFlags;
    *hostVisible = flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    *coherent = flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    return true;
  }

  // ---- recording and submission ---------------------------------------------

  VkCommandBuffer Commands() {
    // The slot's command buffer is begun at the first use after a submission, so an idle device
    // has nothing open. Context compares beginCount to learn that the pipeline and descriptors it
    // recorded are gone.
    Batch& b = ring[current];
    if (!recording) {
      VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      fn.vkBeginCommandBuffer(b.commands, &begin);
      recording = true;
      ++beginCount;
    }
    return b.commands;
  }

  // Waits on the batch's fence with no time limit. Batches go to one queue, so when serial 4 is
  // complete, 3 is too. Finish() walks the ring by index and may meet 4 before 3; the max keeps
  // completedSerial from going back.
  void Wait(Batch& b) {
    if (!b.submitted) return;
    fn.vkWaitForFences(device, 1, &b.fence, VK_TRUE, UINT64_MAX);
    b.submitted = false;
    completedSerial = std::max(completedSerial, b.serial);
  }

  // Sends what has been recorded; holds the caller while too much is in flight.
  void Submit() {
    if (!recording) return;
    Batch& b = ring[current];
    fn.vkEndCommandBuffer(b.commands);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &b.commands;
    // A fence must be unsignalled when it is submitted, and this one may still be signalled from
    // the slot's last use.
    fn.vkResetFences(device, 1, &b.fence);
    fn.vkQueueSubmit(queue, 1, &submit, b.fence);
    b.serial = nextSerial++;
    b.submitted = true;
    recording = false;
    commandsInBatch = 0;
    // The next slot is the one submitted longest ago. With a limit of 2 the ring has 3 slots:
    // after batch 2 the third slot is free, but after batch 3 the caller waits here for batch 1,
    // whose command buffer cannot be reset while it is pending.
    current = (current + 1) % ring.size();
    Batch& next = ring[current];
    Wait(next);
    fn.vkResetCommandBuffer(next.commands, 0);
    Collect();
  }

  // Called after a dispatch or copy has been recorded; barriers are not counted. It may submit, so
  // a command buffer obtained from Commands() earlier must not be used after this call.
  void CountCommand() {
    if (++commandsInBatch >= kCommandsPerSubmission) Submit();
  }

  // Submits the open batch, waits on the slots still in flight and then collects garbage.
  // nextSerial - 1 is the highest serial given out so far.
  void Finish() {
    Submit();
    for (auto& b : ring) Wait(b);
    completedSerial = nextSerial - 1;
    Collect();
  }

  // Makes earlier shader and copy writes visible to later shader and copy access, for all memory
  // and not one buffer. Commands() may begin a command buffer for it; the barrier still covers
  // earlier batches, as they come before it in the queue's submission order.
  void Barrier() {
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                            VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                            VK_ACCESS_UNIFORM_READ_BIT;
    const VkPipelineStageFlags stages =
        VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    fn.vkCmdPipelineBarrier(Commands(), stages, stages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
  }

  // Fills a new buffer; work recorded later sees the data.
  bool Upload(VkBuffer target, VkDeviceMemory targetMemory, bool hostVisible, const void* data,
              VkDeviceSize size) {
    // The host writes straight into the target without waiting for the device, so the target must
    // be a buffer that no recorded work uses yet.
    if (hostVisible) {
      void* p = nullptr;
      if (fn.vkMapMemory(device, targetMemory, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) return false;
      if (data) std::memcpy(p, data, size); else std::memset(p, 0, size);
      fn.vkUnmapMemory(device, targetMemory);
      return true;
    }
    // Memory the host cannot reach is filled through a temporary staging buffer. The copy is
    // recorded, not yet run, when this returns.
    VkBuffer temp = VK_NULL_HANDLE;
    VkDeviceMemory tempMemory = VK_NULL_HANDLE;
    bool visible = false, coherent = false;
    if (!MakeBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, &temp, &tempMemory, &visible,
                    &coherent)) {
      return false;
    }
    Upload(temp, tempMemory, true, data, size);
    VkBufferCopy region{0, 0, size};
    fn.vkCmdCopyBuffer(Commands(), temp, target, 1, &region);
    // This goes into the same command buffer as the copy, as nothing in between submits. With the
    // barrier already here, Context need not list the target in written_.
    Barrier();
    // The recorded copy still needs the temporary buffer, so it goes to the garbage list under
    // this batch's serial.
    Defer({0, temp, tempMemory});
    CountCommand();
    return true;
  }

  // Makes the buffers that stand in for unbound slots, when the first dispatch asks for them.
  // Filling the zero buffer may record a copy and even submit the batch. With null descriptors no
  // scratch buffer is made, since unbound UAVs then need none.
  bool EnsureFallbackBuffers() {
    if (zeroBuffer != VK_NULL_HANDLE) return true;
    const VkBufferUsageFlags usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                                     VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                     VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bool visible = false, coherent = false;
    if (!MakeBuffer(kZeroSize, usage, false, &zeroBuffer, &zeroMemory, &visible, &coherent)) return false;
    if (!Upload(zeroBuffer, zeroMemory, visible, nullptr, kZeroSize)) return false;
    if (!adapter.nullDescriptor &&
        !MakeBuffer(kZeroSize, usage, false, &scratchBuffer, &scratchMemory, &visible, &coherent)) {
      return false;
    }
    return true;
  }
};

// ---- resources ----------------------------------------------------------------

struct Buffer final : ComObject<ID3D11Buffer> {
  std::shared_ptr<DeviceState> dev;
  D3D11_BUFFER_DESC desc{};
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  bool hostVisible = false;
  bool coherent = false;
  // Set between Map() and Unmap(); a second Map() gives back the same pointer.
  void* mapped = nullptr;

  // Recorded work may still use the buffer, so its handles go to Defer(). This thread may already
  // hold the lock, for example when a Context slot gives up the last reference. `lock` is a local
  // and is released before the `dev` member goes, which may be the last share of the device.
  ~Buffer() override {
    auto lock = dev->Lock();
    if (mapped) dev->fn.vkUnmapMemory(dev->device, memory);
    dev->Defer({0, buffer, memory});
  }
  void GetDesc(D3D11_BUFFER_DESC* out) override {
    if (out) *out = desc;
  }
};

// Gives null both for a null pointer and for a resource that is not one of these buffers, so
// callers need one test.
Buffer* AsBuffer(ID3D11Resource* r) { return dynamic_cast<Buffer*>(r); }

// A byte range of a buffer with no Vulkan object behind it: Apply() copies buffer, offset and
// range into a descriptor. MakeView() sets `buffer` before it hands the view out, and the
// destructor relies on that.
template <class Interface>
struct BufferView final : ComObject<Interface> {
  std::shared_ptr<DeviceState> dev;
  Buffer* buffer = nullptr;  // one reference held
  VkDeviceSize offset = 0;
  VkDeviceSize range = 0;
  ~BufferView() override { buffer->Release(); }
};
using ShaderResourceView = BufferView<ID3D11ShaderResourceView>;
using UnorderedAccessView = BufferView<ID3D11UnorderedAccessView>;

// One variant of a shader, with the layouts it was built on. `bindings` describes this variant's
// own code, which may use fewer slots than the original shader, and Apply() fills the descriptors
// in its order.
struct Pipeline {
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<ShaderBinding> bindings;
};

// Keeps its SPIR-V so that more variants can be built when a dispatch leaves constant buffers
// unbound. The variants live in a std::map, whose nodes do not move, so the pointers in
// `resolved`, `lastPipeline` and Context stay valid until the shader is destroyed.
struct ComputeShader final : ComObject<ID3D11ComputeShader> {
  std::shared_ptr<DeviceState> dev;
  std::vector<uint32_t> spirv;
  std::vector<ShaderBinding> bindings;
  std::map<uint32_t, Pipeline> owned;            // by the unbound slots built for
  std::map<uint32_t, const Pipeline*> resolved;  // what each set of unbound slots uses
  uint32_t lastUnbound = 0;                      // the last lookup, for repeated launches
  const Pipeline* lastPipeline = nullptr;

  // Unfinished batches may still use the pipelines, so they go through Defer() as buffers do.
  // `resolved` merely points into `owned`, so walking `owned` reaches each pipeline once.
  ~ComputeShader() override {
    auto lock = dev->Lock();
    for (auto& [mask, p] : owned) {
      dev->Defer({0, VK_NULL_HANDLE, VK_NULL_HANDLE, p.pipeline, p.layout, p.setLayout});
    }
  }

  // Makes the set layout, pipeline layout, shader module and pipeline, each only if the one before
  // succeeded. `out` is written on full success alone. On failure what was made is destroyed at
  // once, without Defer(), since no batch has used it.
  static bool Build(DeviceState& d, std::span<const uint32_t> code,
                    const std::vector<ShaderBinding>& bindings, Pipeline* out) {
    std::vector<VkDescriptorSetLayoutBinding> slots;
    for (const ShaderBinding& b : bindings) {
      VkDescriptorSetLayoutBinding s{};
      s.binding = b.binding;
      s.descriptorType = b.kind == ShaderBinding::Kind::kConstantBuffer
                             ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                             : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      s.descriptorCount = 1;
      s.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
      slots.push_back(s);
    }
    VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // With this flag no descriptor sets are allocated; Dispatch() pushes the writes into the
    // command buffer.
    setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    setInfo.bindingCount = static_cast<uint32_t>(slots.size());
    setInfo.pBindings = slots.data();
    Pipeline p;
    p.bindings = bindings;
    if (d.fn.vkCreateDescriptorSetLayout(d.device, &setInfo, nullptr, &p.setLayout) != VK_SUCCESS) {
      return false;
    }
    Created();
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &p.setLayout;
    VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    moduleInfo.codeSize = code.size() * 4;
    moduleInfo.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    bool ok = d.fn.vkCreatePipelineLayout(d.device, &layoutInfo, nullptr, &p.layout) == VK_SUCCESS;
    if (ok) Created();
    ok = ok && d.fn.vkCreateShaderModule(d.device, &moduleInfo, nullptr, &module) == VK_SUCCESS;
    if (ok) {
      Created();
      // Stands if the walk below finds no entry point; otherwise the first one's name replaces it.
      // The walk starts after the five header words and stops at a length of 0, which would never
      // advance it.
      std::string entry = "main";
      // The entry point's name follows OpEntryPoint's execution model and id.
      for (size_t i = 5; i < code.size();) {
        const uint32_t count = code[i] >> 16;
        if (count == 0) break;
        if ((code[i] & 0xFFFF) == 15 && count > 3) {
          entry = reinterpret_cast<const char*>(&code[i + 3]);
          break;
        }
        i += count;
      }
      VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
      info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      info.stage.module = module;
      info.stage.pName = entry.c_str();
      info.layout = p.layout;
      ok = d.fn.vkCreateComputePipelines(d.device, VK_NULL_HANDLE, 1, &info, nullptr, &p.pipeline) ==
           VK_SUCCESS;
      if (ok) Created();
      // The module is needed just while the pipeline is created, so it goes whether or not that
      // worked.
      d.fn.vkDestroyShaderModule(d.device, module, nullptr);
      Destroyed();
    }
    // There is no pipeline when `ok` is false, so the two layouts are all that can be left. The
    // set layout exists for certain here, as its own failure returned earlier.
    if (!ok) {
      if (p.layout != VK_NULL_HANDLE) {
        d.fn.vkDestroyPipelineLayout(d.device, p.layout, nullptr);
        Destroyed();
      }
      d.fn.vkDestroyDescriptorSetLayout(d.device, p.setLayout, nullptr);
      Destroyed();
      return false;
    }
    *out = std::move(p);
    return true;
  }

  // The pipeline for a set of unbound constant-buffer slots (bit N for bN):
  // loads from them become constant zeros and the optimiser drops what
  // depends on them. Where that cannot be done, the unspecialised pipeline
  // reads them from a buffer of zeros.
  const Pipeline* PipelineFor(uint32_t unbound) {
    // The lookup goes from cheap to dear: the last answer, the map of earlier answers, then a
    // build. Dispatches that repeat the same mask soon end at this line.
    if (unbound == lastUnbound && lastPipeline != nullptr) return lastPipeline;
    if (auto it = resolved.find(unbound); it != resolved.end()) {
      lastUnbound = unbound;
      lastPipeline = it->second;
      return it->second;
    }
    const Pipeline* result = nullptr;
    Pipeline p;
    if (unbound != 0) {
      const std::vector<uint32_t> special = SpecializeUnboundConstantBuffers(spirv, unbound);
      std::vector<ShaderBinding> specialBindings;
      // The bindings are reflected again because specialised code may have lost some, and the
      // layout must match the code it is used with.
      if (!special.empty() && ReflectComputeShader(special, &specialBindings) &&
          Build(*dev, special, specialBindings, &p)) {
        result = &(owned[unbound] = std::move(p));
      } else {
        // `resolved` then maps this mask to the plain variant, so specialising is not tried again
        // for it.
        result = PipelineFor(0);
      }
    } else if (Build(*dev, spirv, bindings, &p)) {
      result = &(owned[0] = std::move(p));
    }
    // A null result is stored as well, so a build that failed is not repeated by this shader.
    resolved[unbound] = result;
    return result;
  }
};

// ---- device and context -------------------------------------------------------

class Context final : public ComObject<ID3D11DeviceContext> {
 public:
  explicit Context(std::shared_ptr<DeviceState> dev) : dev_(std::move(dev)) {}
  // Gives up the bound objects while the batch is still open, then submits, since no later call on
  // this context could send what it recorded. It does not wait for that work to finish;
  // ~DeviceState() does.
  ~Context() override {
    auto lock = dev_->Lock();
    shader_.Clear();
    for (auto& b : constants_) b.Clear();
    for (auto& v : srvs_) v.Clear();
    for (auto& v : uavs_) v.Clear();
    dev_->Submit();
  }

  // Binding records nothing. It marks the state dirty when the slot changes, and the next
  // Dispatch() works out what must be recorded. Class instances are not used.
  void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, uint32_t) override {
    auto lock = dev_->Lock();
    // Objects passed in are this driver's own, as with any Direct3D runtime.
    dirty_ |= shader_.Set(static_cast<ComputeShader*>(shader));
  }
  void CSSetConstantBuffers(uint32_t start, uint32_t count, ID3D11Buffer* const* buffers) override {
    auto lock = dev_->Lock();
    // Slots past the end of the array are ignored, and a null `buffers` unbinds the whole range.
    // The two calls below follow the same rules.
    for (uint32_t i = 0; i < count && start + i < constants_.size(); ++i) {
      dirty_ |= constants_[start + i].Set(buffers ? static_cast<Buffer*>(buffers[i]) : nullptr);
    }
  }
  void CSSetShaderResources(uint32_t start, uint32_t count,
                            ID3D11ShaderResourceView* const* views) override {
    auto lock = dev_->Lock();
    for (uint32_t i = 0; i < count && start + i < srvs_.size(); ++i) {
      dirty_ |= srvs_[start + i].Set(views ? static_cast<ShaderResourceView*>(views[i]) : nullptr);
    }
  }
  void CSSetUnorderedAccessViews(uint32_t start, uint32_t count,
                                 ID3D11UnorderedAccessView* const* views, const uint32_t*) override {
    auto lock = dev_->Lock();
    for (uint32_t i = 0; i < count && start + i < uavs_.size(); ++i) {
      dirty_ |= uavs_[start + i].Set(views ? static_cast<UnorderedAccessView*>(views[i]) : nullptr);
    }
  }

  // Records one dispatch and, before it, just what differs from the last: a barrier, a pipeline,
  // descriptors. With unchanged state and no conflict with earlier writes it adds a lone
  // vkCmdDispatch. A group count of 0 means no work and returns before anything is recorded.
  void Dispatch(uint32_t x, uint32_t y, uint32_t z) override {
    auto lock = dev_->Lock();
    if (shader_.bound == nullptr || x == 0 || y == 0 || z == 0) return;
    // Apply() must come before Commands(): it may upload the fallback buffers and submit the
    // batch, after which a command buffer fetched earlier would no longer be the one being
    // recorded.
    if (dirty_ && !Apply()) return;
    if (pipeline_ == nullptr) return;
    VkCommandBuffer cmd = dev_->Commands();
    // recordedIn_ starts at 0 and beginCount is at least 1 after Commands(), so the first dispatch
    // takes this path too.
    if (recordedIn_ != dev_->beginCount) {
      // A new command buffer has no pipeline or descriptors yet.
      recordedIn_ = dev_->beginCount;
      bindPipeline_ = true;
      pushDescriptors_ = true;
      recordedPipeline_ = pipeline_->pipeline;
      recordedLayout_ = pipeline_->layout;
    }
    // The barrier covers all memory, so written_ can be emptied as a whole. It has to be recorded
    // ahead of the dispatch that reads or rewrites the data.
    if (hazard_) {
      dev_->Barrier();
      written_.clear();
      hazard_ = false;
    }
    if (bindPipeline_) {
      dev_->fn.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->pipeline);
      bindPipeline_ = false;
    }
    if (pushDescriptors_) {
      dev_->fn.vkCmdPushDescriptorSetKHR(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->layout, 0,
                                         static_cast<uint32_t>(writes_.size()), writes_.data());
      pushDescriptors_ = false;
    }
    dev_->fn.vkCmdDispatch(cmd, x, y, z);
    // The next dispatch that touches what this one may write waits for it.
    for (VkBuffer b : writesTo_) {
      if (std::find(written_.begin(), written_.end(), b) == written_.end()) written_.push_back(b);
    }
    // Tested for the state as it stands: if this dispatch writes A and is repeated unchanged, the
    // next one uses A again and gets a barrier. If bindings change first, Apply() tests anew.
    hazard_ = Touches(written_);
    CountCommand();
  }

  // Copies the smaller of the two sizes, so 256 bytes into a buffer of 64 copies 64. Resources
  // that are not buffers and a copy of a buffer onto itself are ignored.
  void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override {
    auto lock = dev_->Lock();
    Buffer* dst = AsBuffer(destination);
    Buffer* src = AsBuffer(source);
    if (dst == nullptr || src == nullptr || dst == src) return;
    // Which buffers were written is not looked at: any write listed since the last barrier brings
    // one here.
    if (!written_.empty()) {
      dev_->Barrier();
      written_.clear();
    }
    VkBufferCopy region{0, 0, std::min(dst->desc.ByteWidth, src->desc.ByteWidth)};
    dev_->fn.vkCmdCopyBuffer(dev_->Commands(), src->buffer, dst->buffer, 1, &region);
    // Listing the destination makes a later dispatch that uses it wait for the copy; the next line
    // tests the state bound now.
    written_.push_back(dst->buffer);
    hazard_ = Touches(written_);
    CountCommand();
  }

  // Reads a staging buffer back: it waits for the device, maps the memory and returns a pointer
  // that stays valid until Unmap(). D3D11_MAP_READ of subresource 0 is the one request accepted.
  // The map flags are not looked at, so the call waits in any case.
  HRESULT Map(ID3D11Resource* resource, uint32_t subresource, D3D11_MAP type, uint32_t,
              D3D11_MAPPED_SUBRESOURCE* mapped) override {
    auto lock = dev_->Lock();
    Buffer* b = AsBuffer(resource);
    if (b == nullptr || subresource != 0 || mapped == nullptr || type != D3D11_MAP_READ ||
        b->desc.Usage != D3D11_USAGE_STAGING || !(b->desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) ||
        !b->hostVisible) {
      return E_INVALIDARG;
    }
    if (!written_.empty()) {
      // Make transfer and shader writes visible to the host.
      VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      dev_->fn.vkCmdPipelineBarrier(dev_->Commands(),
                                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                                    VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
      written_.clear();
      hazard_ = false;
    }
    // Sends the barrier above together with the batch and waits, so a copy into this buffer has
    // run before the host reads it.
    dev_->Finish();
    DropUnbound();
    if (b->mapped == nullptr &&
        dev_->fn.vkMapMemory(dev_->device, b->memory, 0, VK_WHOLE_SIZE, 0, &b->mapped) != VK_SUCCESS) {
      b->mapped = nullptr;
      return E_OUTOFMEMORY;
    }
    // The host's cache may hold old data for memory that is not coherent, so it is invalidated on
    // each Map(), also when the buffer was mapped already.
    if (!b->coherent) {
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = b->memory;
      range.size = VK_WHOLE_SIZE;
      dev_->fn.vkInvalidateMappedMemoryRanges(dev_->device, 1, &range);
    }
    mapped->pData = b->mapped;
    // A buffer is a single row, so both pitches are its size.
    mapped->RowPitch = b->desc.ByteWidth;
    mapped->DepthPitch = b->desc.ByteWidth;
    return S_OK;
  }

  // Does nothing for a buffer that is not mapped. There is nothing to flush, as Map() grants
  // reading alone.
  void Unmap(ID3D11Resource* resource, uint32_t) override {
    auto lock = dev_->Lock();
    Buffer* b = AsBuffer(resource);
    if (b != nullptr && b->mapped != nullptr) {
      dev_->fn.vkUnmapMemory(dev_->device, b->memory);
      b->mapped = nullptr;
    }
  }

 private:
  // Objects unbound during a batch are given back once it is sent.
  void CountCommand() {
    const uint64_t batch = dev_->beginCount;
    dev_->CountCommand();
    // A command has just been recorded, so a device that is not recording now must have submitted
    // the batch in CountCommand().
    if (!dev_->recording && dev_->beginCount == batch) DropUnbound();
  }

  // Whether the bound state reads or may write any of `buffers`. It goes by the lists of the last
  // Apply(), so the answer is provisional while dirty_ is set.
  bool Touches(const std::vector<VkBuffer>& buffers) const {
    for (VkBuffer b : buffers) {
      for (VkBuffer r : reads_) {
        if (r == b) return true;
      }
      for (VkBuffer w : writesTo_) {
        if (w == b) return true;
      }
    }
    return false;
  }

  // Works out the pipeline and descriptors for the bound state, and what
  // must be recorded because it differs from what was recorded last.
  bool Apply() {
    pipeline_ = nullptr;  // until this succeeds; a failure is tried again at the next dispatch
    // Bit N stands for constant-buffer slot N: with b0 bound and b1 and b3 empty, the mask is 2 +
    // 8 = 10. Slots the shader does not use are left out, so they cause no further variants.
    uint32_t unbound = 0;
    for (const ShaderBinding& b : shader_.bound->bindings) {
      if (b.kind == ShaderBinding::Kind::kConstantBuffer && constants_[b.slot].bound == nullptr) {
        unbound |= 1u << b.slot;
      }
    }
    // The variant may have fewer bindings than the shader, so from here on p->bindings counts and
    // not the shader's own list.
    const Pipeline* p = shader_.bound->PipelineFor(unbound);
    if (p == nullptr || !dev_->EnsureFallbackBuffers()) return false;
    const bool nullDescriptor = dev_->adapter.nullDescriptor;
    std::vector<VkDescriptorBufferInfo>& infos = scratch_;  // kept: no allocation per dispatch
    infos.resize(p->bindings.size());
    reads_.clear();
    writesTo_.clear();
    for (size_t i = 0; i < p->bindings.size(); ++i) {
      const ShaderBinding& b = p->bindings[i];
      VkDescriptorBufferInfo& info = infos[i];
      switch (b.kind) {
        case ShaderBinding::Kind::kConstantBuffer:
          if (Buffer* cb = constants_[b.slot].bound) {
            info = {cb->buffer, 0, cb->desc.ByteWidth};
            reads_.push_back(cb->buffer);
          } else {
            // Reached when the variant in use still has the empty slot. The zero buffer is not
            // listed in reads_, because after its first fill nothing here writes it.
            info = {dev_->zeroBuffer, 0, DeviceState::kZeroSize};
          }
          break;
        case ShaderBinding::Kind::kShaderResource:
          if (auto* v = srvs_[b.slot].bound) {
            info = {v->buffer->buffer, v->offset, v->range};
            reads_.push_back(v->buffer->buffer);
          } else {
            // Vulkan requires a null descriptor to have offset 0 and a range of VK_WHOLE_SIZE.
            info = nullDescriptor ? VkDescriptorBufferInfo{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE}
                                  : VkDescriptorBufferInfo{dev_->zeroBuffer, 0, DeviceState::kZeroSize};
          }
          break;
        case ShaderBinding::Kind::kUnorderedAccess:
          if (auto* v = uavs_[b.slot].bound) {
            info = {v->buffer->buffer, v->offset, v->range};
            writesTo_.push_back(v->buffer->buffer);
          } else {
            // Writes to an unbound UAV go to the scratch buffer and not to the zero buffer, whose
            // zeros other empty slots rely on. It is not listed in writesTo_, so these writes
            // cause no barriers.
            info = nullDescriptor ? VkDescriptorBufferInfo{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE}
                                  : VkDescriptorBufferInfo{dev_->scratchBuffer, 0, DeviceState::kZeroSize};
          }
          break;
      }
    }
    // Handles, not pointers: the pipeline last recorded may belong to a
    // shader released since, whose memory a new one can reuse.
    if (p->pipeline != recordedPipeline_) {
      bindPipeline_ = true;
      recordedPipeline_ = p->pipeline;
    }
    // Pushed descriptors belong to the layout they were pushed with, so a new layout needs them
    // pushed again even if the buffers are the same.
    if (p->layout != recordedLayout_) {
      pushDescriptors_ = true;
      recordedLayout_ = p->layout;
    }
    pipeline_ = p;
    // infos_ holds the list that writes_ was last built from. An equal list under the same layout
    // needs no new push.
    const bool same = infos.size() == infos_.size() &&
                      std::equal(infos.begin(), infos.end(), infos_.begin(), [](const auto& a, const auto& c) {
                        return a.buffer == c.buffer && a.offset == c.offset && a.range == c.range;
                      });
    if (!same || pushDescriptors_) {
      // The swap keeps both allocations for reuse. writes_ points into infos_, so it must be
      // rebuilt after the swap; when this block is skipped infos_ has not changed and the old
      // pointers still hold.
      infos_.swap(infos);
      writes_.resize(infos_.size());
      for (size_t i = 0; i < infos_.size(); ++i) {
        VkWriteDescriptorSet& w = writes_[i];
        w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstBinding = p->bindings[i].binding;
        w.descriptorCount = 1;
        w.descriptorType = p->bindings[i].kind == ShaderBinding::Kind::kConstantBuffer
                               ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                               : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w.pBufferInfo = &infos_[i];
      }
      pushDescriptors_ = true;
    }
    hazard_ = Touches(written_);
    dirty_ = false;
    return true;
  }

  std::shared_ptr<DeviceState> dev_;
  // A bound object is held by one reference. An object unbound keeps it
  // until the slot takes another object or the batch is sent, so binding the
  // same views again and again costs no reference counting.
  template <class T>
  struct Slot {
    T* bound = nullptr;
    T* held = nullptr;
    // True when the bound object changed.
    bool Set(T* value) {
      if (value == bound) return false;
      bound = value;
      if (value != held) {
        if (value) value->AddRef();
        if (held) held->Release();
        held = value;
      }
      return true;
    }
    void DropUnbound() {
      if (bound == nullptr && held != nullptr) {
        held->Release();
        held = nullptr;
      }
    }
    // With `bound` null, DropUnbound() gives back the reference the slot still holds.
    void Clear() {
      bound = nullptr;
      DropUnbound();
    }
  };

  void DropUnbound() {
    shader_.DropUnbound();
    for (auto& b : constants_) b.DropUnbound();
    for (auto& v : srvs_) v.DropUnbound();
    for (auto& v : uavs_) v.DropUnbound();
  }

  Slot<ComputeShader> shader_;
  std::array<Slot<Buffer>, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT> constants_{};
  std::array<Slot<ShaderResourceView>, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT> srvs_{};
  std::array<Slot<UnorderedAccessView>, D3D11_PS_CS_UAV_REGISTER_COUNT> uavs_{};

  // Starts true, so the first Dispatch() with a shader runs Apply().
  bool dirty_ = true;
  // Points into the bound shader's `owned` map. Binding another shader sets dirty_, and Apply()
  // renews the pointer before it is used again.
  const Pipeline* pipeline_ = nullptr;  // for the bound shader and constant buffers
  VkPipeline recordedPipeline_ = VK_NULL_HANDLE;  // last bound in the command buffer
  VkPipelineLayout recordedLayout_ = VK_NULL_HANDLE;
  bool bindPipeline_ = false;
  bool pushDescriptors_ = false;
  std::vector<VkDescriptorBufferInfo> infos_;
  std::vector<VkDescriptorBufferInfo> scratch_;
  std::vector<VkWriteDescriptorSet> writes_;
  std::vector<VkBuffer> reads_;     // what the bound state reads
  std::vector<VkBuffer> writesTo_;  // what it may write
  // Kept when a batch is submitted, as a new batch is not ordered against the writes of earlier
  // ones without a barrier.
  std::vector<VkBuffer> written_;   // written since the last barrier
  bool hazard_ = false;
  uint64_t recordedIn_ = 0;
};

// Makes shaders, buffers and views for the context that shares its DeviceState. Filling a buffer
// may record a copy into the batch that context is building, so creation takes the same lock.
class Device final : public ComObject<ID3D11Device> {
 public:
  explicit Device(std::shared_ptr<DeviceState> dev) : dev_(std::move(dev)) {}

  HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, uint32_t size) override {
    if (feature != D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS || data == nullptr ||
        size != sizeof(D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS)) {
      return E_INVALIDARG;
    }
    static_cast<D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS*>(data)
        ->ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x = dev_->adapter.compute ? 1 : 0;
    return S_OK;
  }

  HRESULT CreateComputeShader(const void* bytecode, size_t length, ID3D11ClassLinkage*,
                              ID3D11ComputeShader** out) override {
    // 20 bytes are the five header words of a SPIR-V module, which consists of whole 32-bit words.
    if (out == nullptr || bytecode == nullptr || length < 20 || length % 4 != 0) return E_INVALIDARG;
    *out = nullptr;
    auto lock = dev_->Lock();
    const auto* words = static_cast<const uint32_t*>(bytecode);
    std::vector<uint32_t> spirv(words, words + length / 4);
    std::vector<ShaderBinding> bindings;
    if (!ReflectComputeShader(spirv, &bindings)) return E_INVALIDARG;
    auto* shader = new ComputeShader();
    // Set before anything can fail, since Release() below runs a destructor that locks through
    // `dev`.
    shader->dev = dev_;
    shader->spirv = std::move(spirv);
    shader->bindings = std::move(bindings);
    // Builds the plain variant now, so that a shader the driver refuses fails here and not at a
    // dispatch. PipelineFor() falls back on it when specialising fails.
    if (shader->PipelineFor(0) == nullptr) {
      shader->Release();
      return E_INVALIDARG;
    }
    *out = shader;
    return S_OK;
  }

  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                       ID3D11Buffer** out) override {
    if (out) *out = nullptr;
    if (desc == nullptr || out == nullptr || desc->ByteWidth == 0) return E_INVALIDARG;
    const bool staging = desc->Usage == D3D11_USAGE_STAGING;
    // Staging buffers are for the CPU and cannot be bound; default buffers are the reverse. Other
    // usages are refused by the next line.
    if (staging && (desc->BindFlags != 0 || desc->CPUAccessFlags == 0)) return E_INVALIDARG;
    if (!staging && (desc->Usage != D3D11_USAGE_DEFAULT || desc->CPUAccessFlags != 0)) return E_INVALIDARG;
    // A structured buffer holds whole elements: 64 bytes with a stride of 12 leaves 4 over and is
    // refused.
    if ((desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) &&
        (desc->StructureByteStride == 0 || desc->ByteWidth % desc->StructureByteStride != 0)) {
      return E_INVALIDARG;
    }
    // Copies are allowed both ways on each buffer, as CopyResource() needs them and Upload() may
    // fill the buffer by one.
    VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (desc->BindFlags & (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS)) {
      usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    }
    auto lock = dev_->Lock();
    auto* b = new Buffer();
    b->dev = dev_;
    b->desc = *desc;
    if (!dev_->MakeBuffer(desc->ByteWidth, usage, staging, &b->buffer, &b->memory, &b->hostVisible,
                          &b->coherent)) {
      b->Release();
      return E_OUTOFMEMORY;
    }
    const void* data = initial ? initial->pSysMem : nullptr;
    // A staging buffer without initial data is left unfilled.
    if (!staging || data != nullptr) {
      // Default buffers start zeroed, as Direct3D's do.
      if (!dev_->Upload(b->buffer, b->memory, b->hostVisible, data, desc->ByteWidth)) {
        b->Release();
        return E_OUTOFMEMORY;
      }
    }
    *out = b;
    return S_OK;
  }

  HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                   ID3D11ShaderResourceView** out) override {
    if (out) *out = nullptr;
    Buffer* b = AsBuffer(resource);
    if (b == nullptr || desc == nullptr || out == nullptr ||
        desc->ViewDimension != D3D11_SRV_DIMENSION_BUFFEREX ||
        !(b->desc.BindFlags & D3D11_BIND_SHADER_RESOURCE)) {
      return E_INVALIDARG;
    }
    return MakeView<ShaderResourceView>(b, desc->BufferEx.FirstElement, desc->BufferEx.NumElements, out);
  }

  HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                    ID3D11UnorderedAccessView** out) override {
    if (out) *out = nullptr;
    Buffer* b = AsBuffer(resource);
    if (b == nullptr || desc == nullptr || out == nullptr ||
        desc->ViewDimension != D3D11_UAV_DIMENSION_BUFFER ||
        !(b->desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS)) {
      return E_INVALIDARG;
    }
    return MakeView<UnorderedAccessView>(b, desc->Buffer.FirstElement, desc->Buffer.NumElements, out);
  }

 private:
  template <class View, class Interface>
  HRESULT MakeView(Buffer* b, uint32_t first, uint32_t count, Interface** out) {
    // Elements are as large as the structure stride, or 4 bytes without one. A stride of 16 with
    // first 4 and count 16 gives offset 64 and range 256, so the buffer needs at least 320 bytes.
    // The 64-bit products keep a large first element from wrapping round to a small offset.
    const uint64_t stride = b->desc.StructureByteStride ? b->desc.StructureByteStride : 4;
    const uint64_t offset = first * stride;
    const uint64_t range = count * stride;
    if (count == 0 || offset + range > b->desc.ByteWidth) return E_INVALIDARG;
    auto* v = new View();
    v->dev = dev_;
    // This is the reference that ~BufferView() gives back.
    b->AddRef();
    v->buffer = b;
    v->offset = offset;
    v->range = range;
    *out = v;
    return S_OK;
  }

  std::shared_ptr<DeviceState> dev_;
};

// Makes the Vulkan device, its queue, the command pool and the ring. The caller must have checked
// facts.compute, without which queueFamily names no usable family. `out` is set on full success
// alone; an early return drops `state`, and its destructor cleans up what was made.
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
    // Vulkan allows robustBufferAccess2 only together with robustBufferAccess, hence the test of
    // both.
    robust.robustBufferAccess2 = facts.robustBufferAccess2 && facts.robustBufferAccess;
    robust.nullDescriptor = facts.nullDescriptor;
    features.pNext = &robust;
  }
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // The features travel in the pNext chain, so pEnabledFeatures has to stay null.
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
    // Makes ~DeviceState() return early instead of calling through a function table that is not
    // complete.
    state->device = VK_NULL_HANDLE;
    return E_FAIL;
  }
  state->fn.vkGetDeviceQueue(state->device, facts.queueFamily, 0, &state->queue);
  fn.vkGetPhysicalDeviceMemoryProperties(facts.physical, &state->memory);

  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Submit() resets command buffers one at a time, which a pool without this flag does not allow.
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
    // The fence starts unsignalled. That holds up nobody, since Wait() returns at once for a slot
    // not yet submitted.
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

class Adapter final : public ComObject<DriverAdapter> {
 public:
  Adapter(std::shared_ptr<Instance> instance, AdapterFacts facts)
      : instance_(std::move(instance)), facts_(facts) {}

  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = facts_.desc;
    return S_OK;
  }

  HRESULT CreateDevice(uint32_t flags, const D3D_FEATURE_LEVEL* levels, uint32_t levelCount,
                       ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                       ID3D11DeviceContext** context) override {
    D3D_FEATURE_LEVEL picked{};
    // The level is settled before compute is looked at, so a refused list gives E_INVALIDARG even
    // on an adapter that could not make a device.
    if (!PickFeatureLevel(facts_.highestLevel, levels, levelCount, &picked)) return E_INVALIDARG;
    if (!facts_.compute) return DXGI_ERROR_UNSUPPORTED;
    std::shared_ptr<DeviceState> state;
    const HRESULT hr = CreateVulkanDevice(instance_, facts_, flags, &state);
    if (FAILED(hr)) return hr;
    if (featureLevel) *featureLevel = picked;
    // Either pointer may be null. Each object made holds a share of `state`; if neither is asked
    // for, the device is destroyed again on return.
    if (device) *device = new Device(state);
    if (context) *context = new Context(state);
    return S_OK;
  }

 private:
  std::shared_ptr<Instance> instance_;
  AdapterFacts facts_;
};

// Holds the adapter list read when the factory was made, so ordinals keep their meaning for its
// whole life. Each successful EnumAdapters() makes a new Adapter from a copy of the facts.
class Factory final : public ComObject<IDXGIFactory> {
 public:
  Factory(std::shared_ptr<Instance> instance, std::vector<AdapterFacts> adapters)
      : instance_(std::move(instance)), adapters_(std::move(adapters)) {}

  HRESULT EnumAdapters(uint32_t ordinal, IDXGIAdapter** adapter) override {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    // Callers can count ordinals up until they get this answer; with no adapters, ordinal 0 gets
    // it.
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
  HRESULT CreateFactory(IDXGIFactory** factory) override {
    *factory = nullptr;
    const vk::GlobalFunctions* g = vk::LoadVulkan();
    if (g == nullptr) return DXGI_ERROR_UNSUPPORTED;
    // A loader without vkEnumerateInstanceVersion knows just Vulkan 1.0, so the version stays
    // there and is refused below.
    uint32_t version = VK_API_VERSION_1_0;
    if (g->vkEnumerateInstanceVersion) g->vkEnumerateInstanceVersion(&version);
    if (version < VK_API_VERSION_1_1) return DXGI_ERROR_UNSUPPORTED;

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Tarnwell";
    app.applicationVersion = VK_MAKE_VERSION(0, 15, 0);
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    auto instance = std::make_shared<Instance>();
    instance->global = g;
    if (g->vkCreateInstance(&info, nullptr, &instance->handle) != VK_SUCCESS) {
      instance->handle = VK_NULL_HANDLE;
      return DXGI_ERROR_UNSUPPORTED;
    }
    Created();
    if (!vk::LoadInstanceFunctions(*g, instance->handle, &instance->fn)) {
      auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(
          g->vkGetInstanceProcAddr(instance->handle, "vkDestroyInstance"));
      if (destroy) destroy(instance->handle, nullptr);
      Destroyed();
      // ~Instance() then finds no handle and leaves the incomplete function table alone.
      instance->handle = VK_NULL_HANDLE;
      return DXGI_ERROR_UNSUPPORTED;
    }
    uint32_t count = 0;
    if (instance->fn.vkEnumeratePhysicalDevices(instance->handle, &count, nullptr) != VK_SUCCESS) {
      return DXGI_ERROR_UNSUPPORTED;
    }
    std::vector<VkPhysicalDevice> devices(count);
    instance->fn.vkEnumeratePhysicalDevices(instance->handle, &count, devices.data());
    std::vector<AdapterFacts> adapters;
    for (VkPhysicalDevice pd : devices) adapters.push_back(ReadAdapter(*instance, pd));
    // Stable, so adapters of the same type keep the order Vulkan gave them. Ordinal 0 is a
    // discrete GPU whenever there is one.
    std::stable_sort(adapters.begin(), adapters.end(), [](const auto& a, const auto& b) {
      return TypeRank(a.type) < TypeRank(b.type);
    });
    *factory = new Factory(std::move(instance), std::move(adapters));
    return S_OK;
  }

  HRESULT Compile(std::string_view source, const char* fileName, const char* entryPoint,
                  const char* profile, uint32_t, ID3D10Blob** code, ID3D10Blob** errors) override {
    HlslCompileResult r = CompileHlsl(source, fileName, entryPoint, profile);
    if (!r.ok) {
      // The extra byte takes in the terminating zero, so the blob can be read as a C string.
      // Messages are handed out on failure alone; a successful compile leaves `errors` untouched.
      if (errors) *errors = MakeBlob(r.messages.c_str(), r.messages.size() + 1);
      return E_FAIL;
    }
    *code = MakeBlob(r.spirv.data(), r.spirv.size() * 4);
    return S_OK;
  }
};

}  // namespace

// Counts over all instances and devices. Objects waiting in a garbage list are still included, so
// the figure may fall some time after a release.
int64_t LiveVulkanObjects() { return g_live.load(); }

// A function-local static is made at the first call, and once even if several threads make that
// call together.
GraphicsDriver& VulkanGraphicsDriver() {
  static VulkanDriver driver;
  return driver;
}

}  // namespace platform
