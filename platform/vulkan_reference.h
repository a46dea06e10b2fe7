// A bare Vulkan loop that records what the layer records for one launch
// with unchanged state (a dispatch and a barrier), for benchmarks that set the
// layer's cost beside it.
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
  // Records one dispatch of an empty kernel and a barrier; submits in the
  // same batches, with the same bound on work in flight, as the layer.
  void Launch(uint32_t groups);
  // Submits and waits for everything.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
