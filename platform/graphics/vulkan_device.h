// A Vulkan device with one compute queue: the submission ring, deferred
// destruction of objects that recorded work may still use, buffers, and
// what happens once the device is lost.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/graphics/vulkan_driver.h"
#include "platform/graphics/vulkan_handle.h"
#include "platform/graphics/vulkan_instance.h"

namespace platform::vulkan {

// A lock that the thread holding it may take again (a release inside a
// locked call can destroy an object that locks too). Uncontended it costs
// one compare-and-swap; the immediate context is rarely shared.
class RecursiveLock {
 public:
  void lock() {
    const uintptr_t me = ThisThread();
    uintptr_t expected = 0;
    if (owner_.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
      depth_ = 1;
    } else if (expected == me) {
      ++depth_;
    } else {
      Contended(me);
    }
  }
  void unlock() {
    if (--depth_ != 0) return;
    // Seen in one order with a sleeper's count and its look at the owner,
    // so that a thread about to sleep is always woken.
    owner_.store(0, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) Wake();
  }

 private:
  static uintptr_t ThisThread() {
    static thread_local char tag;
    return reinterpret_cast<uintptr_t>(&tag);
  }
  void Contended(uintptr_t me);
  void Wake();
  std::atomic<uintptr_t> owner_{0};
  uint32_t depth_ = 0;
  std::atomic<uint32_t> sleepers_{0};  // threads asleep, or about to be, for the lock
  std::atomic<uint32_t> turns_{0};     // what they sleep on: each unlock they must see adds one
};

// A buffer and the memory bound to it.
struct BufferMemory {
  HeldBuffer buffer;
  HeldMemory memory;
  bool hostVisible = false;  // can be mapped
  bool coherent = false;     // host writes need no flush, reads no invalidation

  void reset() {
    buffer.reset();
    memory.reset();
  }
};

// What the driver's choices leave of the adapter's capabilities.
struct DeviceCaps {
  bool pushDescriptor = false;
  bool nullDescriptor = false;
  bool specialise = true;  // fold unbound buffers out of modules where it can be done
  uint32_t commandsPerSubmission = kCommandsPerSubmission;
  VkDeviceSize storageAlignment = 256;
};

struct DeviceState {
  std::shared_ptr<Instance> instance;
  AdapterFacts adapter;
  DeviceCaps caps;
  vk::DeviceFunctions fn;
  HeldDevice device;  // none on an adapter without compute
  VkQueue queue = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  bool locking = true;
  RecursiveLock mutex;

  // Declared in the order they are made: members are destroyed the other
  // way round, the device last.
  HeldCommandPool commandPool;
  struct Batch {
    VkCommandBuffer commands = VK_NULL_HANDLE;  // freed with the pool
    HeldFence fence;
    HeldDescriptorPool pool;  // without push descriptors
    uint64_t serial = 0;
    bool submitted = false;
  };
  std::array<Batch, kMaxSubmissionsInFlight + 1> ring{};
  size_t current = 0;
  bool recording = false;
  uint32_t commandsInBatch = 0;
  uint64_t nextSerial = 1;  // serial of the batch being recorded
  uint64_t beginCount = 0;  // command buffers begun: bound state starts afresh in each
  uint64_t completedSerial = 0;
  // When a batch last finished, or work began after none was pending.
  std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();

  // Once no work uses them, Vulkan lets these go in any order.
  struct Garbage {
    uint64_t serial = 0;
    HeldBuffer buffer;
    HeldMemory memory;
    HeldPipeline pipeline;
    HeldPipelineLayout layout;
    HeldSetLayout setLayout;
  };
  std::vector<Garbage> garbage;

  // 64 KiB of zeros for unbound constant buffers and, where a module cannot
  // be specialised and null descriptors are missing, unbound views; a
  // scratch buffer takes unbound UAV writes in that last case.
  BufferMemory zero;
  BufferMemory scratch;
  static constexpr VkDeviceSize kZeroSize = 65536;

  // S_OK, or why the device stopped working; once set it stays.
  std::atomic<HRESULT> removed{S_OK};
  // While a thread waits for a batch: when the device last answered, in
  // steady-clock nanoseconds; 0 otherwise. Read without the lock.
  std::atomic<int64_t> waitingSince{0};
  // Set from any thread: waits end as a hung device's.
  std::atomic<bool> givenUp{false};
  uint32_t SilentMs() const;

  DeviceState() = default;
  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;
  ~DeviceState();

  std::unique_lock<RecursiveLock> Lock() {
    return locking ? std::unique_lock<RecursiveLock>(mutex) : std::unique_lock<RecursiveLock>();
  }

  bool Lost() const { return removed.load(std::memory_order_relaxed) != S_OK; }
  // A Vulkan failure that leaves the device unusable.
  void MarkLost(VkResult result);
  // The device is out of order for `reason`, the first one given.
  void MarkRemoved(HRESULT reason) {
    HRESULT expected = S_OK;
    removed.compare_exchange_strong(expected, reason);
  }
  // Looks, without waiting, whether submitted work has lost the device.
  HRESULT RemovedReason();

  // Objects are destroyed once the work that may use them has finished.
  void Defer(Garbage g);
  void Collect();

  // An object of this device, held.
  template <class H>
  H Adopt(typename H::handle_type handle) {
    return H(handle, {&fn, device.get()});
  }

  int32_t FindMemoryType(uint32_t bits, std::initializer_list<VkMemoryPropertyFlags> preferences) const;
  // A buffer with its own memory; holds nothing when it fails.
  bool MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, bool staging, BufferMemory* out);
  // Fills a new buffer (with zeros when `data` is null); work recorded later
  // sees the data.
  bool Upload(const BufferMemory& target, const void* data, VkDeviceSize size);
  bool EnsureFallbackBuffers();

  // The command buffer being recorded, begun if need be; null once the
  // device is lost.
  VkCommandBuffer Commands() {
    if (recording && !Lost()) return ring[current].commands;
    return BeginCommands();
  }
  // Sends what has been recorded; holds the caller while too much is in flight.
  void Submit();
  void CountCommand() {
    if (++commandsInBatch >= caps.commandsPerSubmission) Submit();
  }
  // Submits and waits for everything; false when the device is lost.
  bool Finish();
  // Orders every earlier dispatch and copy before every later one.
  void Barrier() {
    if (VkCommandBuffer cmd = Commands()) RecordBarrier(cmd);
  }
  // The same, into `cmd`, the batch being recorded.
  void RecordBarrier(VkCommandBuffer cmd);
  // A descriptor set of `layout` from the current batch's pool; null when
  // the pool is full (submit, then try again) or the device is lost.
  VkDescriptorSet AllocateSet(VkDescriptorSetLayout layout);

 private:
  VkCommandBuffer BeginCommands();
  // Waits for a submitted batch while batches keep finishing; false, at
  // once, when the device is lost.
  bool Wait(Batch& b);
  // Whether nothing submitted can still run, so that everything may be
  // destroyed. Bounded; false when that cannot be known.
  bool Idle();
  // Lets every object go undestroyed, for work that may still run on them.
  void Abandon();
  std::chrono::steady_clock::duration HungAfter() const;
  bool MakeRing();
  friend HRESULT CreateVulkanDevice(const std::shared_ptr<Instance>&, const AdapterFacts&, uint32_t,
                                    std::shared_ptr<DeviceState>*);
};

// Sets the device up; on an adapter without compute, a device that can only
// answer questions.
HRESULT CreateVulkanDevice(const std::shared_ptr<Instance>& instance, const AdapterFacts& facts,
                           uint32_t flags, std::shared_ptr<DeviceState>* out);

}  // namespace platform::vulkan
