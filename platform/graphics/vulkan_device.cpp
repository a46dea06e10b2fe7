#include "platform/graphics/vulkan_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::vulkan {

namespace {

// While work is pending and no batch has finished for this long, the device
// is taken as hung. A slow adapter (a CPU driver, a sanitizer build) still
// finishes a batch now and then; only a stuck one does not.
constexpr auto kHungAfter = std::chrono::seconds(60);

// Descriptor sets per batch without push descriptors; a batch that needs
// more is sent early.
constexpr uint32_t kSetsPerPool = 256;

std::atomic<uint64_t> g_barriers{0};

}  // namespace

}  // namespace platform::vulkan

namespace platform {
uint64_t VulkanBarriersRecorded() { return vulkan::g_barriers.load(std::memory_order_relaxed); }
}  // namespace platform

namespace platform::vulkan {

// A holder about to let go is waited for by yielding a few times; one that
// keeps the lock (a wait on a slow or hung device) is waited for asleep, so
// that a thread held up behind it costs no processor.
void RecursiveLock::Contended(uintptr_t me) {
  for (int tries = 0;; ++tries) {
    uintptr_t expected = 0;
    if (owner_.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) break;
    if (tries < 64) {
      std::this_thread::yield();
      continue;
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t turn = turns_.load(std::memory_order_seq_cst);
    expected = 0;
    const bool taken = owner_.compare_exchange_strong(expected, me, std::memory_order_seq_cst);
    if (!taken) turns_.wait(turn, std::memory_order_seq_cst);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    if (taken) break;
  }
  depth_ = 1;
}

void RecursiveLock::Wake() {
  turns_.fetch_add(1, std::memory_order_seq_cst);
  turns_.notify_all();
}

uint32_t DeviceState::SilentMs() const {
  const int64_t since = waitingSince.load(std::memory_order_relaxed);
  if (since == 0) return 0;
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
  return static_cast<uint32_t>(std::clamp<int64_t>((now - since) / 1'000'000, 0, UINT32_MAX));
}

std::chrono::steady_clock::duration DeviceState::HungAfter() const {
  const uint32_t ms = instance->choices.hungAfterMs;
  if (ms != 0) return std::chrono::milliseconds(ms);
  return kHungAfter;
}

bool DeviceState::Idle() {
  if (!Lost()) {
    for (auto& b : ring) Wait(b);
    if (!Lost()) return true;
  }
  bool pending = false;
  for (const auto& b : ring) pending = pending || b.submitted;
  if (!pending) return true;
  // Work that stopped making progress may still run on what it uses.
  if (removed.load(std::memory_order_relaxed) == DXGI_ERROR_DEVICE_HUNG) return false;
  // Whatever failed, the driver's own wait tells when nothing runs any more;
  // it is given as long as a batch may take.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    VkResult result = VK_SUCCESS;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, wait = fn.vkDeviceWaitIdle, handle = device.get()] {
      const VkResult r = wait(handle);
      std::lock_guard lock(shared->mutex);
      shared->result = r;
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, HungAfter(), [&] { return shared->finished; })) return false;
  return shared->result == VK_SUCCESS || shared->result == VK_ERROR_DEVICE_LOST;
}

DeviceState::~DeviceState() {
  if (!device) return;
  // Nothing is destroyed under work that may still run: then it is left to
  // the process's end.
  if (!Idle()) {
    Abandon();
    // What is left may still be in the driver (the wait-idle helper among
    // it): the instance and its loader stay to the process's end too.
    static std::mutex keptMutex;
    static auto* kept = new std::vector<std::shared_ptr<Instance>>;
    std::lock_guard lock(keptMutex);
    kept->push_back(instance);
    return;
  }
  // The members go in reverse order of declaration, which is the order
  // that Vulkan needs; the garbage first, as its serials say.
  completedSerial = nextSerial;
  Collect();
}

void DeviceState::Abandon() {
  for (Garbage& g : garbage) {
    g.buffer.abandon();
    g.memory.abandon();
    g.pipeline.abandon();
    g.layout.abandon();
    g.setLayout.abandon();
  }
  for (BufferMemory* b : {&zero, &scratch}) {
    b->buffer.abandon();
    b->memory.abandon();
  }
  for (Batch& b : ring) {
    b.fence.abandon();
    b.pool.abandon();
  }
  commandPool.abandon();
  device.abandon();
}

void DeviceState::MarkLost(VkResult result) {
  // Only a lost device or one that stopped making progress stopped working;
  // memory that ran out, or another failure, is said as what it is.
  HRESULT reason = E_FAIL;
  if (result == VK_TIMEOUT) {
    reason = DXGI_ERROR_DEVICE_HUNG;
  } else if (result == VK_ERROR_DEVICE_LOST) {
    reason = DXGI_ERROR_DEVICE_REMOVED;
  } else if (result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
    reason = E_OUTOFMEMORY;
  }
  HRESULT expected = S_OK;
  removed.compare_exchange_strong(expected, reason);
}

HRESULT DeviceState::RemovedReason() {
  if (device && !Lost()) {
    for (const Batch& b : ring) {
      if (!b.submitted) continue;
      const VkResult r = fn.vkGetFenceStatus(device.get(), b.fence.get());
      if (r != VK_SUCCESS && r != VK_NOT_READY) MarkLost(r);
    }
  }
  return removed.load(std::memory_order_relaxed);
}

void DeviceState::Defer(Garbage g) {
  g.serial = nextSerial;
  garbage.push_back(std::move(g));
  if (!recording && commandsInBatch == 0) {
    // Nothing is being recorded: only submitted work can use it.
    garbage.back().serial = nextSerial - 1;
    Collect();
  }
}

void DeviceState::Collect() {
  std::erase_if(garbage, [this](const Garbage& g) { return g.serial <= completedSerial; });
}

int32_t DeviceState::FindMemoryType(uint32_t bits,
                                    std::initializer_list<VkMemoryPropertyFlags> preferences) const {
  for (VkMemoryPropertyFlags want : preferences) {
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
      if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) {
        return static_cast<int32_t>(i);
      }
    }
  }
  return -1;
}

bool DeviceState::MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, bool staging, BufferMemory* out) {
  out->reset();
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  BufferMemory made;
  if (MakeChild(fn, device.get(), fn.vkCreateBuffer, info, &made.buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  fn.vkGetBufferMemoryRequirements(device.get(), made.buffer.get(), &req);
  constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  constexpr VkMemoryPropertyFlags kHost =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  const int32_t type =
      staging ? FindMemoryType(req.memoryTypeBits, {kHost | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, kHost,
                                                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT})
              : FindMemoryType(req.memoryTypeBits, {kLocal | kHost, kLocal, 0});
  if (type < 0) return false;
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = static_cast<uint32_t>(type);
  if (MakeChild(fn, device.get(), fn.vkAllocateMemory, alloc, &made.memory) != VK_SUCCESS ||
      fn.vkBindBufferMemory(device.get(), made.buffer.get(), made.memory.get(), 0) != VK_SUCCESS) {
    return false;
  }
  const auto flags = memory.memoryTypes[type].propertyFlags;
  made.hostVisible = flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  made.coherent = flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  *out = std::move(made);
  return true;
}

bool DeviceState::Upload(const BufferMemory& target, const void* data, VkDeviceSize size) {
  if (target.hostVisible) {
    void* p = nullptr;
    if (fn.vkMapMemory(device.get(), target.memory.get(), 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) return false;
    if (data) std::memcpy(p, data, size); else std::memset(p, 0, size);
    bool flushed = true;
    if (!target.coherent) {
      // The device sees host writes to such memory only once flushed; the
      // whole mapping from 0 meets any atom size.
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = target.memory.get();
      range.offset = 0;
      range.size = VK_WHOLE_SIZE;
      flushed = fn.vkFlushMappedMemoryRanges(device.get(), 1, &range) == VK_SUCCESS;
    }
    fn.vkUnmapMemory(device.get(), target.memory.get());
    return flushed;
  }
  BufferMemory temp;
  if (!MakeBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, &temp)) return false;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (!Upload(temp, data, size) || (cmd = Commands()) == VK_NULL_HANDLE) return false;
  VkBufferCopy region{0, 0, size};
  fn.vkCmdCopyBuffer(cmd, temp.buffer.get(), target.buffer.get(), 1, &region);
  Barrier();
  Defer({.buffer = std::move(temp.buffer), .memory = std::move(temp.memory)});
  CountCommand();
  return true;
}

bool DeviceState::EnsureFallbackBuffers() {
  if (zero.buffer) return true;
  const VkBufferUsageFlags usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                   VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  BufferMemory zeros;
  const bool made = MakeBuffer(kZeroSize, usage, false, &zeros) && Upload(zeros, nullptr, kZeroSize) &&
                    (caps.nullDescriptor || MakeBuffer(kZeroSize, usage, false, &scratch));
  if (!made) {
    // A copy into the zeros may be recorded already.
    Defer({.buffer = std::move(zeros.buffer), .memory = std::move(zeros.memory)});
    return false;
  }
  zero = std::move(zeros);
  return true;
}

VkCommandBuffer DeviceState::BeginCommands() {
  if (!device || Lost()) return VK_NULL_HANDLE;
  Batch& b = ring[current];
  if (!recording) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult r = fn.vkBeginCommandBuffer(b.commands, &begin);
    if (r != VK_SUCCESS) {
      MarkLost(r);
      return VK_NULL_HANDLE;
    }
    recording = true;
    ++beginCount;
  }
  return b.commands;
}

bool DeviceState::Wait(Batch& b) {
  if (!b.submitted) return !Lost();
  // A device known lost finishes nothing more: its waits end at once. The
  // batch stays submitted, so that nothing it uses is freed early.
  if (Lost()) return false;
  // One wait, up to the moment the device would count as hung: nothing
  // else moves the last progress while this thread waits. In steps, so that
  // a user's giving up is seen soon.
  constexpr int64_t kStepNs = 100'000'000;
  waitingSince.store(std::max<int64_t>(1, lastProgress.time_since_epoch() / std::chrono::nanoseconds(1)),
                     std::memory_order_relaxed);
  for (;;) {
    if (givenUp.load(std::memory_order_relaxed)) {
      MarkRemoved(DXGI_ERROR_DEVICE_HUNG);
      waitingSince.store(0, std::memory_order_relaxed);
      return false;
    }
    const auto left = lastProgress + HungAfter() - std::chrono::steady_clock::now();
    const auto ns = std::clamp<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count(), 0, kStepNs);
    const VkResult r = fn.vkWaitForFences(device.get(), 1, b.fence.address(), VK_TRUE, static_cast<uint64_t>(ns));
    if (r == VK_SUCCESS) break;
    if (r != VK_TIMEOUT || std::chrono::steady_clock::now() - lastProgress >= HungAfter()) {
      MarkLost(r);
      waitingSince.store(0, std::memory_order_relaxed);
      return false;
    }
  }
  waitingSince.store(0, std::memory_order_relaxed);
  b.submitted = false;
  completedSerial = std::max(completedSerial, b.serial);
  lastProgress = std::chrono::steady_clock::now();
  return !Lost();
}

void DeviceState::Submit() {
  if (!recording) return;
  recording = false;
  commandsInBatch = 0;
  if (Lost()) return;
  Batch& b = ring[current];
  VkResult r = fn.vkEndCommandBuffer(b.commands);
  // The fence is unsignalled before the batch goes, or the batch does not go.
  if (r == VK_SUCCESS) r = fn.vkResetFences(device.get(), 1, b.fence.address());
  if (r == VK_SUCCESS) {
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &b.commands;
    r = fn.vkQueueSubmit(queue, 1, &submit, b.fence.get());
  }
  if (r != VK_SUCCESS) {
    MarkLost(r);
    return;
  }
  // The time without progress counts from the first batch of a run of work.
  bool pending = false;
  for (const Batch& other : ring) pending = pending || other.submitted;
  if (!pending) lastProgress = std::chrono::steady_clock::now();
  b.serial = nextSerial++;
  b.submitted = true;
  current = (current + 1) % ring.size();
  Batch& next = ring[current];
  if (!Wait(next)) return;
  r = fn.vkResetCommandBuffer(next.commands, 0);
  if (r == VK_SUCCESS && next.pool) r = fn.vkResetDescriptorPool(device.get(), next.pool.get(), 0);
  if (r != VK_SUCCESS) {
    MarkLost(r);
    return;
  }
  Collect();
}

bool DeviceState::Finish() {
  Submit();
  bool ok = !Lost();
  for (auto& b : ring) ok = Wait(b) && ok;
  if (!ok) return false;
  completedSerial = nextSerial - 1;
  Collect();
  return true;
}

void DeviceState::RecordBarrier(VkCommandBuffer cmd) {
  static constexpr VkMemoryBarrier kBarrier{
      VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
      VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
          VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_UNIFORM_READ_BIT};
  constexpr VkPipelineStageFlags stages = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
  fn.vkCmdPipelineBarrier(cmd, stages, stages, 0, 1, &kBarrier, 0, nullptr, 0, nullptr);
  // A count for tests, kept off the path's cost: no read-modify-write.
  g_barriers.store(g_barriers.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

VkDescriptorSet DeviceState::AllocateSet(VkDescriptorSetLayout layout) {
  if (Commands() == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  Batch& b = ring[current];
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorPool = b.pool.get();
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  const VkResult r = fn.vkAllocateDescriptorSets(device.get(), &info, &set);
  if (r == VK_SUCCESS) return set;
  if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL) MarkLost(r);
  return VK_NULL_HANDLE;
}

bool DeviceState::MakeRing() {
  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = adapter.queueFamily;
  if (MakeChild(fn, device.get(), fn.vkCreateCommandPool, poolInfo, &commandPool) != VK_SUCCESS) return false;
  for (auto& b : ring) {
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = commandPool.get();
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (fn.vkAllocateCommandBuffers(device.get(), &alloc, &b.commands) != VK_SUCCESS) {
      b.commands = VK_NULL_HANDLE;
      return false;
    }
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (MakeChild(fn, device.get(), fn.vkCreateFence, fenceInfo, &b.fence) != VK_SUCCESS) return false;
    if (caps.pushDescriptor) continue;
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kSetsPerPool * 2},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kSetsPerPool * 4},
    };
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.maxSets = kSetsPerPool;
    info.poolSizeCount = 2;
    info.pPoolSizes = sizes;
    if (MakeChild(fn, device.get(), fn.vkCreateDescriptorPool, info, &b.pool) != VK_SUCCESS) return false;
  }
  return true;
}

HRESULT CreateVulkanDevice(const std::shared_ptr<Instance>& instance, const AdapterFacts& facts,
                           uint32_t flags, std::shared_ptr<DeviceState>* out) {
  auto state = std::make_shared<DeviceState>();
  state->instance = instance;
  state->adapter = facts;
  state->locking = !(flags & D3D11_CREATE_DEVICE_SINGLETHREADED);
  DeviceCaps& caps = state->caps;
  const VulkanDeviceChoices& choices = instance->choices;
  caps.pushDescriptor = facts.pushDescriptor && !choices.noPushDescriptor;
  caps.nullDescriptor = facts.nullDescriptor && !choices.noNullDescriptor;
  caps.specialise = !choices.noSpecialisation;
  if (choices.commandsPerSubmission != 0) caps.commandsPerSubmission = choices.commandsPerSubmission;
  caps.storageAlignment = std::max<VkDeviceSize>(facts.storageAlignment, 1);
  if (!facts.compute) {
    *out = std::move(state);
    return S_OK;
  }
  const auto& fn = instance->fn;

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queueInfo.queueFamilyIndex = facts.queueFamily;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;

  std::vector<const char*> extensions;
  if (caps.pushDescriptor) extensions.push_back(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
  VkPhysicalDeviceRobustness2FeaturesEXT robust{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // Reads past the end of a view give 0 and writes there are dropped.
  features.features.robustBufferAccess = facts.robustBufferAccess;
  if (facts.robustness2 && (caps.nullDescriptor || facts.robustBufferAccess2)) {
    extensions.push_back(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    robust.robustBufferAccess2 = facts.robustBufferAccess2 && facts.robustBufferAccess;
    robust.nullDescriptor = caps.nullDescriptor;
    features.pNext = &robust;
  }
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.pNext = &features;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queueInfo;
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkDevice device = VK_NULL_HANDLE;
  const VkResult created = fn.vkCreateDevice(facts.physical, &info, nullptr, &device);
  if (created != VK_SUCCESS) {
    return created == VK_ERROR_OUT_OF_HOST_MEMORY || created == VK_ERROR_OUT_OF_DEVICE_MEMORY
               ? E_OUTOFMEMORY
               : E_FAIL;
  }
  state->device = HeldDevice(
      device, {reinterpret_cast<PFN_vkDestroyDevice>(fn.vkGetDeviceProcAddr(device, "vkDestroyDevice"))});
  if (!vk::LoadDeviceFunctions(fn, device, caps.pushDescriptor, &state->fn)) return E_FAIL;
  state->fn.vkGetDeviceQueue(device, facts.queueFamily, 0, &state->queue);
  fn.vkGetPhysicalDeviceMemoryProperties(facts.physical, &state->memory);
  if (!state->MakeRing()) return E_OUTOFMEMORY;
  *out = std::move(state);
  return S_OK;
}

}  // namespace platform::vulkan
