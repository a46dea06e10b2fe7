// A bare Vulkan loop that records what the layer records for one launch
// with unchanged state, for benchmarks that set the layer's cost beside it:
// a dispatch, and a barrier where the kernel touches memory (the kernel
// specialised for an unbound b0 touches none, so the layer records none).
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class RawVulkanDispatcher {
 public:
  // On the first Vulkan device; Ok() is false when there is none.
  RawVulkanDispatcher();
  ~RawVulkanDispatcher();
  RawVulkanDispatcher(const RawVulkanDispatcher&) = delete;
  RawVulkanDispatcher& operator=(const RawVulkanDispatcher&) = delete;

  bool Ok() const;
  // Records one dispatch of an empty kernel, and a barrier when asked;
  // submits in the same batches, with the same bound on work in flight, as
  // the layer.
  void Launch(uint32_t groups, bool barrier);
  // Submits and waits for everything.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
