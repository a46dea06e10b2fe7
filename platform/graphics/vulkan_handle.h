// Owners of Vulkan handles. Each destroys its object once and counts the
// objects alive, so that tests can tell that nothing outlived its owner.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/graphics/vulkan_functions.h"

namespace platform::vulkan {

namespace live {
void Add();
void Remove();
}  // namespace live

template <class Handle, class Deleter>
class Held {
 public:
  using handle_type = Handle;

  Held() = default;
  // Takes `handle` over; a null one holds nothing.
  Held(Handle handle, Deleter deleter) noexcept : handle_(handle), deleter_(deleter) {
    if (handle_ != VK_NULL_HANDLE) live::Add();
  }
  Held(Held&& other) noexcept
      : handle_(std::exchange(other.handle_, VK_NULL_HANDLE)), deleter_(other.deleter_) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
      deleter_ = other.deleter_;
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }

  Handle get() const noexcept { return handle_; }
  // For calls that take an array of one.
  const Handle* address() const noexcept { return &handle_; }
  explicit operator bool() const noexcept { return handle_ != VK_NULL_HANDLE; }

  void reset() noexcept {
    if (handle_ == VK_NULL_HANDLE) return;
    deleter_(handle_);
    handle_ = VK_NULL_HANDLE;
    live::Remove();
  }
  // Lets the object go without destroying it, for work that may still be
  // running on it: it stays alive, and counted, until the process ends.
  void abandon() noexcept { handle_ = VK_NULL_HANDLE; }

 private:
  Handle handle_ = VK_NULL_HANDLE;
  Deleter deleter_{};
};

// An object made from a device, destroyed through the device's table.
template <class Handle, auto Destroy>
struct DestroyChild {
  const vk::DeviceFunctions* fn = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  void operator()(Handle h) const noexcept { (fn->*Destroy)(device, h, nullptr); }
};

// Parents are destroyed through an entry point looked up for them alone,
// so that one whose table could not be loaded can still go.
template <class Handle, class Destroy>
struct DestroyParent {
  Destroy destroy = nullptr;
  void operator()(Handle h) const noexcept {
    if (destroy != nullptr) destroy(h, nullptr);
  }
};

template <class Handle, auto Destroy>
using HeldChild = Held<Handle, DestroyChild<Handle, Destroy>>;

using HeldInstance = Held<VkInstance, DestroyParent<VkInstance, PFN_vkDestroyInstance>>;
using HeldDevice = Held<VkDevice, DestroyParent<VkDevice, PFN_vkDestroyDevice>>;
using HeldBuffer = HeldChild<VkBuffer, &vk::DeviceFunctions::vkDestroyBuffer>;
using HeldMemory = HeldChild<VkDeviceMemory, &vk::DeviceFunctions::vkFreeMemory>;
using HeldShaderModule = HeldChild<VkShaderModule, &vk::DeviceFunctions::vkDestroyShaderModule>;
using HeldSetLayout = HeldChild<VkDescriptorSetLayout, &vk::DeviceFunctions::vkDestroyDescriptorSetLayout>;
using HeldPipelineLayout = HeldChild<VkPipelineLayout, &vk::DeviceFunctions::vkDestroyPipelineLayout>;
using HeldPipeline = HeldChild<VkPipeline, &vk::DeviceFunctions::vkDestroyPipeline>;
using HeldCommandPool = HeldChild<VkCommandPool, &vk::DeviceFunctions::vkDestroyCommandPool>;
using HeldFence = HeldChild<VkFence, &vk::DeviceFunctions::vkDestroyFence>;
using HeldDescriptorPool = HeldChild<VkDescriptorPool, &vk::DeviceFunctions::vkDestroyDescriptorPool>;

// Makes a device's object through `create(device, info, allocator, out)`;
// holds nothing when that fails, or gives no object.
template <class H, class Create, class Info>
VkResult MakeChild(const vk::DeviceFunctions& fn, VkDevice device, Create create, const Info& info, H* out) {
  typename H::handle_type handle = VK_NULL_HANDLE;
  VkResult r = create(device, &info, nullptr, &handle);
  if (r == VK_SUCCESS && handle == VK_NULL_HANDLE) r = VK_ERROR_INITIALIZATION_FAILED;
  *out = r == VK_SUCCESS ? H(handle, {&fn, device}) : H();
  return r;
}

}  // namespace platform::vulkan
