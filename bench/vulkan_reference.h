// A bare Vulkan loop that records what the layer records for one launch
// with unchanged state, for benchmarks that set the layer's cost beside it:
// on the same device as adapter 0, with the same features enabled, the
// benchmark kernel folded for an unbound b0, a barrier (the kernel declares
// u0, so each launch waits for the one before) and a dispatch.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class RawVulkanDispatcher {
 public:
  // On adapter 0's device; Ok() is false when there is none.
  RawVulkanDispatcher();
  ~RawVulkanDispatcher();
  RawVulkanDispatcher(const RawVulkanDispatcher&) = delete;
  RawVulkanDispatcher& operator=(const RawVulkanDispatcher&) = delete;

  bool Ok() const;
  // Records a barrier when asked, then one dispatch of the kernel;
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
