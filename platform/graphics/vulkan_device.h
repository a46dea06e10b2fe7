// A Vulkan device with one compute queue: the submission ring, deferred
// destruction of objects that recorded work may still use, and buffers.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "platform/graphics/vulkan_driver.h"
#include "platform/graphics/vulkan_instance.h"

namespace platform::vulkan {

// A lock that the thread holding it may take again (a release inside a
// locked call can destroy an object that locks too). Uncontended it costs
// one compare-and-swap; the immediate context is rarely shared.
class RecursiveLock {
 public:
  void lock() {
    const uintptr_t me = Self();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    uintptr_t expected = 0;
    while (!owner_.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
      expected = 0;
      std::this_thread::yield();
    }
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(0, std::memory_order_release);
  }

 private:
  static uintptr_t Self() { return static_cast<uintptr_t>(pthread_self()); }
  std::atomic<uintptr_t> owner_{0};
  uint32_t depth_ = 0;
};

struct Buffer;

struct DeviceState {
  std::shared_ptr<Instance> instance;
  AdapterFacts adapter;
  vk::DeviceFunctions fn;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  bool locking = true;
  RecursiveLock mutex;

  struct Batch {
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    uint64_t serial = 0;
    bool submitted = false;
  };
  VkCommandPool pool = VK_NULL_HANDLE;
  std::array<Batch, kMaxSubmissionsInFlight + 1> ring{};
  size_t current = 0;
  bool recording = false;
  uint32_t commandsInBatch = 0;
  uint64_t nextSerial = 1;  // serial of the batch being recorded
  uint64_t beginCount = 0;  // command buffers begun: bound state starts afresh in each
  uint64_t completedSerial = 0;

  struct Garbage {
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

  ~DeviceState() {
    if (device == VK_NULL_HANDLE) return;
    fn.vkDeviceWaitIdle(device);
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
    g.serial = nextSerial;
    garbage.push_back(g);
    if (!recording && commandsInBatch == 0) {
      // Nothing is being recorded: only submitted work can use it.
      garbage.back().serial = nextSerial - 1;
      Collect();
    }
  }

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
    const int32_t type =
        staging ? FindMemoryType(req.memoryTypeBits, {kHost | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, kHost,
                                                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT})
                : FindMemoryType(req.memoryTypeBits, {kLocal | kHost, kLocal, 0});
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = static_cast<uint32_t>(type);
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
    fn.vkResetFences(device, 1, &b.fence);
    fn.vkQueueSubmit(queue, 1, &submit, b.fence);
    b.serial = nextSerial++;
    b.submitted = true;
    recording = false;
    commandsInBatch = 0;
    current = (current + 1) % ring.size();
    Batch& next = ring[current];
    Wait(next);
    fn.vkResetCommandBuffer(next.commands, 0);
    Collect();
  }

  void CountCommand() {
    if (++commandsInBatch >= kCommandsPerSubmission) Submit();
  }

  void Finish() {
    Submit();
    for (auto& b : ring) Wait(b);
    completedSerial = nextSerial - 1;
    Collect();
  }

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
    if (hostVisible) {
      void* p = nullptr;
      if (fn.vkMapMemory(device, targetMemory, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) return false;
      if (data) std::memcpy(p, data, size); else std::memset(p, 0, size);
      fn.vkUnmapMemory(device, targetMemory);
      return true;
    }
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
    Barrier();
    Defer({0, temp, tempMemory});
    CountCommand();
    return true;
  }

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

HRESULT CreateVulkanDevice(const std::shared_ptr<Instance>& instance, const AdapterFacts& facts,
                           uint32_t flags, std::shared_ptr<DeviceState>* out);

}  // namespace platform::vulkan
