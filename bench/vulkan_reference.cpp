/*
 * Builds one compute pipeline through raw Vulkan calls and feeds its dispatches to a queue in
 * batches. The constructor works from the instance down to the command buffers and returns at the
 * first failure it checks for, so ok turns true only at its end. Launch then records into the
 * ring's current command buffer, which Begin opens when needed, and Submit queues a full batch,
 * moves to the next slot and waits until that slot is free. Finish submits a part-filled batch and
 * drains the ring, while the destructor drops whatever was recorded but not submitted.
 */
#include "bench/vulkan_reference.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/graphics/hlsl_compiler.h"
#include "platform/graphics/vulkan_driver.h"
#include "platform/graphics/vulkan_functions.h"
#include "platform/graphics/vulkan_instance.h"
#include "platform/system/resources.h"
#include "res/resource.h"

namespace platform {

struct RawVulkanDispatcher::State {
  const vk::GlobalFunctions* g = nullptr;
  vk::InstanceFunctions in;
  vk::DeviceFunctions fn;
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  struct Batch {
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    // True from vkQueueSubmit until the fence has been waited for. A fence that was never
    // submitted would never signal, so the waits test this first.
    bool submitted = false;
  };
  // One slot more than may be in flight, because one is being recorded while the others run: a
  // bound of 3 would give 4 slots.
  std::array<Batch, kMaxSubmissionsInFlight + 1> ring{};
  size_t current = 0;
  bool recording = false;
  // Dispatches recorded in the current batch; barriers are not counted.
  uint32_t count = 0;
  bool ok = false;

  // Does nothing while a batch is open, so Launch can call it each time. The pipeline is bound
  // again for each batch because bindings do not carry over from one command buffer to another.
  void Begin() {
    if (recording) return;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    fn.vkBeginCommandBuffer(ring[current].cmd, &begin);
    fn.vkCmdBindPipeline(ring[current].cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    recording = true;
  }

  // Closes and queues the open batch, then makes the next slot ready to record. With nothing
  // recorded it returns at once, so Finish may call it at any time.
  void Submit() {
    if (!recording) return;
    Batch& b = ring[current];
    fn.vkEndCommandBuffer(b.cmd);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &b.cmd, 0, nullptr};
    // vkQueueSubmit needs an unsignalled fence, and from the second lap of the ring on this one is
    // still signalled from its last use.
    fn.vkResetFences(device, 1, &b.fence);
    fn.vkQueueSubmit(queue, 1, &submit, b.fence);
    b.submitted = true;
    recording = false;
    count = 0;
    current = (current + 1) % ring.size();
    Batch& next = ring[current];
    // The next slot holds the oldest batch. Waiting for it here bounds the work in flight and
    // makes its command buffer legal to reset, which it is not while pending.
    if (next.submitted) {
      fn.vkWaitForFences(device, 1, &next.fence, VK_TRUE, UINT64_MAX);
      next.submitted = false;
    }
    fn.vkResetCommandBuffer(next.cmd, 0);
  }
};

RawVulkanDispatcher::RawVulkanDispatcher() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.g = vk::LoadVulkan();
  if (s.g == nullptr) return;
  // Version 1.1 has vkGetPhysicalDeviceFeatures2 in its core, so the instance needs no extension
  // for the query below.
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "raw", 0, nullptr, 0, VK_API_VERSION_1_1};
  VkInstanceCreateInfo ii{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, &app, 0, nullptr, 0, nullptr};
  if (s.g->vkCreateInstance(&ii, nullptr, &s.instance) != VK_SUCCESS) return;
  if (!vk::LoadInstanceFunctions(*s.g, s.instance, &s.in)) return;
  // Adapter 0 of the catalogue: the first device of the best-ranked type.
  uint32_t n = 0;
  if (s.in.vkEnumeratePhysicalDevices(s.instance, &n, nullptr) != VK_SUCCESS || n == 0) return;
  std::vector<VkPhysicalDevice> devices(n);
  if (s.in.vkEnumeratePhysicalDevices(s.instance, &n, devices.data()) != VK_SUCCESS) return;
  VkPhysicalDevice pd = VK_NULL_HANDLE;
  int bestRank = 1 << 30;
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties p;
    s.in.vkGetPhysicalDeviceProperties(d, &p);
    // A lower rank is better, and the strict comparison keeps the earlier device on a tie: ranks
    // 1, 0, 0 pick the second device.
    if (vulkan::TypeRank(p.deviceType) < bestRank) {
      bestRank = vulkan::TypeRank(p.deviceType);
      pd = d;
    }
  }
  if (pd == VK_NULL_HANDLE) return;
  uint32_t familyCount = 0;
  s.in.vkGetPhysicalDeviceQueueFamilyProperties(pd, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  s.in.vkGetPhysicalDeviceQueueFamilyProperties(pd, &familyCount, families.data());
  uint32_t family = 0;
  while (family < familyCount && !(families[family].queueFlags & VK_QUEUE_COMPUTE_BIT)) ++family;
  if (family == familyCount) return;

  // The features and extensions the layer enables.
  uint32_t extCount = 0;
  s.in.vkEnumerateDeviceExtensionProperties(pd, nullptr, &extCount, nullptr);
  std::vector<VkExtensionProperties> exts(extCount);
  s.in.vkEnumerateDeviceExtensionProperties(pd, nullptr, &extCount, exts.data());
  bool push = false, robustness2 = false;
  for (const auto& e : exts) {
    if (std::strcmp(e.extensionName, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) == 0) push = true;
    if (std::strcmp(e.extensionName, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME) == 0) robustness2 = true;
  }
  VkPhysicalDeviceRobustness2FeaturesEXT robust{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  VkPhysicalDeviceFeatures2 supported{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // Chained only when the extension is there; otherwise robust keeps its zeros and reads as
  // unsupported.
  if (robustness2) supported.pNext = &robust;
  s.in.vkGetPhysicalDeviceFeatures2(pd, &supported);
  std::vector<const char*> enabled;
  if (push) enabled.push_back(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  features.features.robustBufferAccess = supported.features.robustBufferAccess;
  VkPhysicalDeviceRobustness2FeaturesEXT robustOn{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  if (robustness2 && (robust.nullDescriptor || robust.robustBufferAccess2)) {
    enabled.push_back(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    robustOn.nullDescriptor = robust.nullDescriptor;
    // Vulkan allows robustBufferAccess2 only together with robustBufferAccess, so it is enabled
    // only when both are supported.
    robustOn.robustBufferAccess2 = robust.robustBufferAccess2 && supported.features.robustBufferAccess;
    features.pNext = &robustOn;
  }
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, family, 1, &priority};
  VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &features, 0, 1, &qi, 0, nullptr,
                        static_cast<uint32_t>(enabled.size()), enabled.data(), nullptr};
  if (s.in.vkCreateDevice(pd, &di, nullptr, &s.device) != VK_SUCCESS) return;
  if (!vk::LoadDeviceFunctions(s.in, s.device, push, &s.fn)) return;
  s.fn.vkGetDeviceQueue(s.device, family, 0, &s.queue);

  // The benchmark kernel as the layer runs it with b0 unbound.
  const auto text = FindResource(IDR_HLSL_KERNEL, "HLSL");
  const auto code = CompileHlsl({reinterpret_cast<const char*>(text.data()), text.size()}, nullptr,
                                "Benchmark_CS1", "cs_4_0");
  if (!code.ok) return;
  const std::vector<uint32_t> folded = SpecializeUnboundConstantBuffers(code.spirv, 1);
  if (folded.empty()) return;
  // codeSize is in bytes while folded holds 32-bit words: 100 words make 400.
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, folded.size() * 4,
                              folded.data()};
  VkShaderModule module = VK_NULL_HANDLE;
  if (s.fn.vkCreateShaderModule(s.device, &mi, nullptr, &module) != VK_SUCCESS) return;
  VkDescriptorSetLayoutCreateInfo sli{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // This flag is valid only with the push descriptor extension enabled, hence the same condition
  // as in the device's extension list.
  if (push) sli.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  s.fn.vkCreateDescriptorSetLayout(s.device, &sli, nullptr, &s.setLayout);
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &s.setLayout, 0,
                                nullptr};
  s.fn.vkCreatePipelineLayout(s.device, &li, nullptr, &s.layout);
  VkComputePipelineCreateInfo pi{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  pi.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
              module, "Benchmark_CS1", nullptr};
  pi.layout = s.layout;
  const bool built = s.fn.vkCreateComputePipelines(s.device, VK_NULL_HANDLE, 1, &pi, nullptr, &s.pipeline) ==
                     VK_SUCCESS;
  // A pipeline does not need its module once created. Destroying it before the check on built
  // releases it on failure too.
  s.fn.vkDestroyShaderModule(s.device, module, nullptr);
  if (!built) return;

  // The reset flag is what lets Submit reset one command buffer at a time; the family must be that
  // of the queue submitted to.
  VkCommandPoolCreateInfo ci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                             VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, family};
  if (s.fn.vkCreateCommandPool(s.device, &ci, nullptr, &s.pool) != VK_SUCCESS) return;
  for (auto& b : s.ring) {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, s.pool,
                                   VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    // Created unsignalled, which matches submitted being false at the start.
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    if (s.fn.vkAllocateCommandBuffers(s.device, &ai, &b.cmd) != VK_SUCCESS) return;
    if (s.fn.vkCreateFence(s.device, &fi, nullptr, &b.fence) != VK_SUCCESS) return;
  }
  s.ok = true;
}

RawVulkanDispatcher::~RawVulkanDispatcher() {
  State& s = *state_;
  if (s.device != VK_NULL_HANDLE) {
    // Fences and command buffers must not be destroyed while the queue still uses them. Destroying
    // the pool then frees its command buffers, and the device goes before the instance.
    s.fn.vkDeviceWaitIdle(s.device);
    for (auto& b : s.ring) {
      if (b.fence) s.fn.vkDestroyFence(s.device, b.fence, nullptr);
    }
    if (s.pool) s.fn.vkDestroyCommandPool(s.device, s.pool, nullptr);
    if (s.pipeline) s.fn.vkDestroyPipeline(s.device, s.pipeline, nullptr);
    if (s.layout) s.fn.vkDestroyPipelineLayout(s.device, s.layout, nullptr);
    if (s.setLayout) s.fn.vkDestroyDescriptorSetLayout(s.device, s.setLayout, nullptr);
    s.fn.vkDestroyDevice(s.device, nullptr);
  }
  if (s.instance != VK_NULL_HANDLE) s.in.vkDestroyInstance(s.instance, nullptr);
}

bool RawVulkanDispatcher::Ok() const { return state_->ok; }

// Call only when Ok() is true, since the pipeline and the ring are used here unchecked.
void RawVulkanDispatcher::Launch(uint32_t groups, bool withBarrier) {
  State& s = *state_;
  s.Begin();
  // Looked up on each call, because the Submit at the end of an earlier Launch may have moved
  // current.
  VkCommandBuffer cmd = s.ring[s.current].cmd;
  if (withBarrier) {
    // The layer's barrier between two launches that both declare u0.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                            VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_UNIFORM_READ_BIT;
    const VkPipelineStageFlags stages = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    // The barrier also covers commands submitted earlier to the same queue, so the first dispatch
    // of a batch still waits for the last one of the batch before.
    s.fn.vkCmdPipelineBarrier(cmd, stages, stages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
  }
  s.fn.vkCmdDispatch(cmd, groups, 1, 1);
  // Counted after recording: with a limit of 4, the fourth launch submits the batch and the fifth
  // opens a new one.
  if (++s.count >= kCommandsPerSubmission) s.Submit();
}

void RawVulkanDispatcher::Finish() {
  State& s = *state_;
  // Submit waits only for the slot it moves to, so the loop below collects the remaining ones.
  // Launch may be called again afterwards, as the current slot is already reset.
  s.Submit();
  for (auto& b : s.ring) {
    if (b.submitted) {
      s.fn.vkWaitForFences(s.device, 1, &b.fence, VK_TRUE, UINT64_MAX);
      b.submitted = false;
    }
  }
}

}  // namespace platform
