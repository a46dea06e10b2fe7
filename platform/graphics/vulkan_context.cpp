// The immediate context: bound state, applied at Dispatch where it changed;
// barriers where a command touches what an earlier one accessed, judged by
// what the shader declares; recorded into the device's command buffers.
#include "platform/graphics/vulkan_context.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/graphics/context_state.h"
#include "platform/graphics/graphics_driver.h"
#include "platform/graphics/hazard_tracker.h"
#include "platform/graphics/vulkan_resources.h"
#include "platform/system/debug_output.h"

namespace platform::vulkan {

namespace {

// Direct3D 11's limit on thread groups in each dimension of a dispatch.
constexpr uint32_t kMaxGroupsPerDimension = 65535;

uint64_t Key(VkBuffer b) { return reinterpret_cast<uint64_t>(b); }
uint64_t Key(const Buffer* b) { return Key(b->buffer.get()); }

class Context final : public ComObject<DriverContext> {
 public:
  explicit Context(std::shared_ptr<DeviceState> dev) : dev_(std::move(dev)) {
    for (int i = 0; i < 3; ++i) {
      const uint32_t deviceLimit = dev_->adapter.maxGroupCount[i];
      groupLimit_[i] = deviceLimit != 0 ? std::min(deviceLimit, kMaxGroupsPerDimension) : kMaxGroupsPerDimension;
    }
  }
  ~Context() override {
    auto lock = dev_->Lock();
    state_.Clear();
    dev_->Submit();
  }

  void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, uint32_t) override {
    // The same shader again changes nothing; clearing only empties the slot.
    auto* given = static_cast<ComputeShader*>(shader);
    if (given == state_.shader.Bound()) return;
    if (given == nullptr) {
      state_.shader.Unbind();
      return;
    }
    auto lock = dev_->Lock();
    // Objects passed in are this driver's own, as with any Direct3D runtime.
    state_.shader.Set(static_cast<ComputeShader*>(shader), state_.generation);
  }
  void CSSetConstantBuffers(uint32_t start, uint32_t count, ID3D11Buffer* const* buffers) override {
    SetSlots<Buffer>(state_.constants, start, count, buffers);
  }
  void CSSetShaderResources(uint32_t start, uint32_t count, ID3D11ShaderResourceView* const* views) override {
    SetSlots<ShaderResourceView>(state_.srvs, start, count, views);
  }
  void CSSetUnorderedAccessViews(uint32_t start, uint32_t count, ID3D11UnorderedAccessView* const* views,
                                 const uint32_t*) override {
    SetSlots<UnorderedAccessView>(state_.uavs, start, count, views);
  }

  void Dispatch(uint32_t x, uint32_t y, uint32_t z) override {
    auto lock = dev_->Lock();
    // The launch before again, into the same command buffer, with nothing
    // Vulkan sees changed: only its barrier and the dispatch to record.
    if (Steady(x, y, z)) {
      const VkCommandBuffer cmd = dev_->ring[dev_->current].commands;
      if (flags_.Test(ContextFlag::kSelfHazard)) {
        dev_->RecordBarrier(cmd);
        flags_.Set(ContextFlag::kHostPending, true);
      }
      dev_->fn.vkCmdDispatch(cmd, x, y, z);
      CountCommand();
      return;
    }
    DispatchChanged(x, y, z);
  }

  // Checked under the lock.
  bool Steady(uint32_t x, uint32_t y, uint32_t z) const {
    constexpr uint32_t kMask = static_cast<uint32_t>(ContextFlag::kApplied) |
                               static_cast<uint32_t>(ContextFlag::kTrackerIsOwn) |
                               static_cast<uint32_t>(ContextFlag::kBindPipeline) |
                               static_cast<uint32_t>(ContextFlag::kBindDescriptors) |
                               static_cast<uint32_t>(ContextFlag::kUsesScratch);
    constexpr uint32_t kOn =
        static_cast<uint32_t>(ContextFlag::kApplied) | static_cast<uint32_t>(ContextFlag::kTrackerIsOwn);
    if (!flags_.Exactly(kMask, kOn)) return false;
    if (state_.shader.Bound() != appliedShader_ || state_.generation != appliedGeneration_) return false;
    if (!dev_->recording || recordedIn_ != dev_->beginCount || dev_->Lost()) return false;
    // No groups, or more than allowed: the full path says why.
    if (x - 1 >= groupLimit_[0] || y - 1 >= groupLimit_[1] || z - 1 >= groupLimit_[2]) return false;
    for (const Watched& w : applied_) {
      if (w.slot->load(std::memory_order_relaxed) != w.object) return false;
    }
    return true;
  }

  [[gnu::noinline]] void DispatchChanged(uint32_t x, uint32_t y, uint32_t z) {
    // A device out of order records nothing, at once.
    if (dev_->Lost()) return;
    // What is bound is read once, here, under the lock: another thread may
    // clear a slot at any moment, but what it held stays held until the
    // lock gives it back.
    ComputeShader* const shader = state_.shader.Bound();
    if (shader == nullptr || x == 0 || y == 0 || z == 0) return;
    if ((x > groupLimit_[0] || y > groupLimit_[1] || z > groupLimit_[2]) && !WithinGroupLimits(x, y, z)) return;
    if (!Apply(shader)) {
      // Work that cannot be recorded must not pass for fast work: the
      // device is out of order from here on.
      dev_->MarkRemoved(E_OUTOFMEMORY);
      return;
    }
    VkCommandBuffer cmd = PrepareCommands();
    if (cmd == VK_NULL_HANDLE) {
      // No command buffer or no descriptor set even from a fresh pool: the
      // launch would pass for fast work unless the device is out of order.
      if (dev_->device) dev_->MarkRemoved(E_OUTOFMEMORY);
      return;
    }
    // The tracker holding exactly this state's accesses, the answer is
    // known and recording them again changes nothing.
    const bool repeat = flags_.Test(ContextFlag::kTrackerIsOwn);
    if (repeat) {
      if (flags_.Test(ContextFlag::kSelfHazard)) dev_->Barrier();
    } else if (hazards_.NeedsBarrier(reads_, writes_)) {
      dev_->Barrier();
      hazards_.Clear();
    }
    if (flags_.Test(ContextFlag::kBindPipeline)) {
      dev_->fn.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->pipeline.get());
      flags_.Set(ContextFlag::kBindPipeline, false);
    }
    if (flags_.Test(ContextFlag::kBindDescriptors)) {
      if (!writes_descriptors_.empty()) {
        if (dev_->caps.pushDescriptor) {
          dev_->fn.vkCmdPushDescriptorSetKHR(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->layout.get(), 0,
                                             static_cast<uint32_t>(writes_descriptors_.size()),
                                             writes_descriptors_.data());
        } else {
          dev_->fn.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->layout.get(), 0, 1,
                                           &set_, 0, nullptr);
        }
      }
      flags_.Set(ContextFlag::kBindDescriptors, false);
    }
    if (flags_.Test(ContextFlag::kUsesScratch)) {
      // Each dispatch finds the scratch standing in for unbound UAVs at
      // zero, whatever the one before wrote there; the barriers order the
      // clearing after earlier use and before this one.
      dev_->Barrier();
      dev_->fn.vkCmdFillBuffer(cmd, dev_->scratch.buffer.get(), 0, DeviceState::kZeroSize, 0);
      dev_->Barrier();
    }
    dev_->fn.vkCmdDispatch(cmd, x, y, z);
    if (!repeat) {
      flags_.Raise(ContextFlag::kTrackerIsOwn, hazards_.Empty());
      hazards_.Record(reads_, writes_);
    }
    flags_.Raise(ContextFlag::kHostPending, !writes_.empty());
    CountCommand();
  }

  // Direct3D drops a dispatch of more groups than it allows (65535 a
  // dimension) or the device can run, and says so in the debug output.
  bool WithinGroupLimits(uint32_t x, uint32_t y, uint32_t z) const {
    const uint32_t counts[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
      const uint32_t deviceLimit = dev_->adapter.maxGroupCount[i];
      if (counts[i] > kMaxGroupsPerDimension || (deviceLimit != 0 && counts[i] > deviceLimit)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Dispatch(%u, %u, %u) dropped: at most %u thread groups a dimension (this device: %u, %u, %u)\n",
                      x, y, z, kMaxGroupsPerDimension, dev_->adapter.maxGroupCount[0],
                      dev_->adapter.maxGroupCount[1], dev_->adapter.maxGroupCount[2]);
        OutputDebugStringA(text);
        return false;
      }
    }
    return true;
  }

  void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override {
    auto lock = dev_->Lock();
    Buffer* dst = AsBuffer(destination);
    Buffer* src = AsBuffer(source);
    if (dst == nullptr || src == nullptr || dst == src) return;
    VkCommandBuffer cmd = dev_->Commands();
    if (cmd == VK_NULL_HANDLE) return;
    const uint64_t reads[1] = {Key(src)};
    const uint64_t writes[1] = {Key(dst)};
    if (hazards_.NeedsBarrier(reads, writes)) {
      dev_->Barrier();
      hazards_.Clear();
    }
    flags_.Set(ContextFlag::kTrackerIsOwn, false);
    VkBufferCopy region{0, 0, std::min(dst->desc.ByteWidth, src->desc.ByteWidth)};
    dev_->fn.vkCmdCopyBuffer(cmd, src->buffer.get(), dst->buffer.get(), 1, &region);
    hazards_.Record(reads, writes);
    flags_.Set(ContextFlag::kHostPending, true);
    CountCommand();
  }

  HRESULT Map(ID3D11Resource* resource, uint32_t subresource, D3D11_MAP type, uint32_t,
              D3D11_MAPPED_SUBRESOURCE* mapped) override {
    auto lock = dev_->Lock();
    Buffer* b = AsBuffer(resource);
    if (b == nullptr || subresource != 0 || mapped == nullptr || type != D3D11_MAP_READ ||
        b->desc.Usage != D3D11_USAGE_STAGING || !(b->desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) ||
        !b->hostVisible) {
      return E_INVALIDARG;
    }
    if (flags_.Test(ContextFlag::kHostPending)) {
      // Make transfer and shader writes visible to the host.
      if (VkCommandBuffer cmd = dev_->Commands()) {
        VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        dev_->fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                                      VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
      }
      flags_.Set(ContextFlag::kHostPending, false);
    }
    const bool finished = dev_->Finish();
    state_.DropUnbound();
    if (!finished) return dev_->removed.load();
    if (b->mapped == nullptr &&
        dev_->fn.vkMapMemory(dev_->device.get(), b->memory.get(), 0, VK_WHOLE_SIZE, 0, &b->mapped) != VK_SUCCESS) {
      b->mapped = nullptr;
      return E_OUTOFMEMORY;
    }
    if (!b->coherent) {
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = b->memory.get();
      range.size = VK_WHOLE_SIZE;
      if (dev_->fn.vkInvalidateMappedMemoryRanges(dev_->device.get(), 1, &range) != VK_SUCCESS) {
        dev_->fn.vkUnmapMemory(dev_->device.get(), b->memory.get());
        b->mapped = nullptr;
        return E_OUTOFMEMORY;
      }
    }
    mapped->pData = b->mapped;
    mapped->RowPitch = b->desc.ByteWidth;
    mapped->DepthPitch = b->desc.ByteWidth;
    return S_OK;
  }

  HRESULT WaitForIdle() override {
    auto lock = dev_->Lock();
    const bool finished = dev_->Finish();
    state_.DropUnbound();
    if (finished) return S_OK;
    const HRESULT reason = dev_->removed.load();
    return FAILED(reason) ? reason : E_FAIL;
  }

  uint32_t SilentMs() const override { return dev_->SilentMs(); }
  void GiveUpWaiting() override { dev_->givenUp.store(true, std::memory_order_relaxed); }

  void Unmap(ID3D11Resource* resource, uint32_t) override {
    auto lock = dev_->Lock();
    Buffer* b = AsBuffer(resource);
    if (b != nullptr && b->mapped != nullptr) {
      dev_->fn.vkUnmapMemory(dev_->device.get(), b->memory.get());
      b->mapped = nullptr;
    }
  }

 private:
  template <class T, class Slots, class Interface>
  void SetSlots(Slots& slots, uint32_t start, uint32_t count, Interface* const* objects) {
    if (start >= slots.size()) return;
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(slots.size()) - start);
    auto* slot = slots.data() + start;
    if (objects == nullptr) {
      for (uint32_t i = 0; i < n; ++i) slot[i].Unbind();
      return;
    }
    // Binding what the slot holds (bound, or unbound since) and clearing
    // need no lock; anything else is bound under it.
    for (uint32_t i = 0; i < n; ++i) {
      if (objects[i] == nullptr) {
        slot[i].Unbind();
      } else if (!slot[i].Rebind(static_cast<T*>(objects[i]))) {
        return BindLocked<T>(slot + i, n - i, objects + i);
      }
    }
  }

  // Objects passed in are this driver's own, as with any Direct3D runtime.
  template <class T, class S, class Interface>
  [[gnu::noinline]] void BindLocked(S* slot, uint32_t n, Interface* const* objects) {
    auto lock = dev_->Lock();
    for (uint32_t i = 0; i < n; ++i) slot[i].Set(static_cast<T*>(objects[i]), state_.generation);
  }

  void CountCommand() {
    if (++dev_->commandsInBatch >= dev_->caps.commandsPerSubmission) SubmitFull();
  }
  // Objects unbound during a batch are given back once it is sent.
  [[gnu::noinline]] void SubmitFull() {
    const uint64_t batch = dev_->beginCount;
    dev_->Submit();
    if (!dev_->recording && dev_->beginCount == batch) state_.DropUnbound();
  }

  // The command buffer to record into, with what a fresh one lacks marked
  // for recording, and a descriptor set written where sets are bound.
  VkCommandBuffer PrepareCommands() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      VkCommandBuffer cmd = dev_->Commands();
      if (cmd == VK_NULL_HANDLE) return VK_NULL_HANDLE;
      if (recordedIn_ != dev_->beginCount) {
        recordedIn_ = dev_->beginCount;
        flags_.Set(ContextFlag::kBindPipeline, true);
        flags_.Set(ContextFlag::kBindDescriptors, true);
        set_ = VK_NULL_HANDLE;
      }
      if (!flags_.Test(ContextFlag::kBindDescriptors) || dev_->caps.pushDescriptor || writes_descriptors_.empty() ||
          set_ != VK_NULL_HANDLE) {
        return cmd;
      }
      set_ = dev_->AllocateSet(pipeline_->setLayout.get());
      if (set_ != VK_NULL_HANDLE) {
        for (auto& w : writes_descriptors_) w.dstSet = set_;
        dev_->fn.vkUpdateDescriptorSets(dev_->device.get(), static_cast<uint32_t>(writes_descriptors_.size()),
                                        writes_descriptors_.data(), 0, nullptr);
        return cmd;
      }
      if (dev_->Lost()) return VK_NULL_HANDLE;
      dev_->Submit();  // the batch's pool is full: the next batch has a fresh one
    }
    return VK_NULL_HANDLE;
  }

  // Works out what the bound state accesses, the pipeline and descriptors
  // for it, and what must be recorded because it differs from what was
  // recorded last. False leaves the state to be tried again. Each slot the
  // shader declares is read once, into `bound_`, and used from there.
  bool Apply(ComputeShader* shader) {
    const auto& declared = shader->bindings;
    if (shader == appliedShader_ && state_.generation == appliedGeneration_ && pipeline_ != nullptr) {
      bool same = true;
      for (const Watched& w : applied_) same = same && w.slot->load(std::memory_order_relaxed) == w.object;
      if (same) return true;
    }
    pipeline_ = nullptr;  // until this succeeds
    flags_.Set(ContextFlag::kApplied, false);

    // Accesses follow the declared bindings: a kernel that reads and
    // writes nothing once specialised is still ordered as it is written.
    BindingMask unbound = 0;
    reads_.clear();
    writes_.clear();
    applied_.resize(declared.size());
    bound_.clear();
    for (size_t i = 0; i < declared.size(); ++i) {
      const ShaderBinding& b = declared[i];
      const std::atomic<void*>& slot = state_.SlotOf(b);
      void* const object = slot.load(std::memory_order_relaxed);
      applied_[i] = {&slot, object};
      bound_.push_back({b.kind, b.slot, object});
      if (object == nullptr) {
        unbound |= MaskOf(b);
        continue;
      }
      switch (b.kind) {
        case ShaderBinding::Kind::kConstantBuffer:
          reads_.push_back(Key(static_cast<Buffer*>(object)));
          break;
        case ShaderBinding::Kind::kShaderResource:
          reads_.push_back(Key(static_cast<ShaderResourceView*>(object)->buffer));
          break;
        case ShaderBinding::Kind::kUnorderedAccess:
          writes_.push_back(Key(static_cast<UnorderedAccessView*>(object)->buffer));
          break;
      }
    }
    // A dispatch of this state after itself: a write meets itself, or a
    // read meets a write.
    flags_.Set(ContextFlag::kSelfHazard, !writes_.empty());
    flags_.Set(ContextFlag::kTrackerIsOwn, false);
    const Pipeline* p = shader->PipelineFor(unbound);
    if (p == nullptr) return false;
    if (!FillDescriptors(*p)) return false;

    // Handles, not pointers: the pipeline last recorded may belong to a
    // shader released since, whose memory a new one can reuse.
    if (p->pipeline.get() != recordedPipeline_) {
      flags_.Set(ContextFlag::kBindPipeline, true);
      recordedPipeline_ = p->pipeline.get();
    }
    if (p->layout.get() != recordedLayout_) {
      flags_.Set(ContextFlag::kBindDescriptors, true);
      recordedLayout_ = p->layout.get();
    }
    pipeline_ = p;
    flags_.Set(ContextFlag::kApplied, true);
    appliedShader_ = shader;
    appliedGeneration_ = state_.generation;
    return true;
  }

  // The object Apply read for a binding of the pipeline; null when none.
  void* BoundAt(const ShaderBinding& b) const {
    for (const BoundObject& o : bound_) {
      if (o.kind == b.kind && o.slot == b.slot) return o.object;
    }
    return nullptr;
  }

  // The descriptors of the pipeline's bindings, from what Apply read; what
  // an unspecialised pipeline reads from an unbound slot comes from null
  // descriptors or the device's zero and scratch buffers.
  bool FillDescriptors(const Pipeline& p) {
    const bool nullDescriptor = dev_->caps.nullDescriptor;
    flags_.Set(ContextFlag::kUsesScratch, false);
    std::vector<VkDescriptorBufferInfo>& infos = scratch_;  // kept: no allocation per dispatch
    infos.resize(p.bindings.size());
    for (size_t i = 0; i < p.bindings.size(); ++i) {
      const ShaderBinding& b = p.bindings[i];
      VkDescriptorBufferInfo& info = infos[i];
      void* const object = BoundAt(b);
      if (object == nullptr && !dev_->EnsureFallbackBuffers()) return false;
      switch (b.kind) {
        case ShaderBinding::Kind::kConstantBuffer:
          if (auto* cb = static_cast<Buffer*>(object)) {
            info = {cb->buffer.get(), 0, cb->desc.ByteWidth};
          } else {
            info = {dev_->zero.buffer.get(), 0, DeviceState::kZeroSize};
          }
          break;
        case ShaderBinding::Kind::kShaderResource:
          if (auto* v = static_cast<ShaderResourceView*>(object)) {
            info = {v->buffer->buffer.get(), v->offset, v->range};
          } else {
            info = nullDescriptor ? VkDescriptorBufferInfo{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE}
                                  : VkDescriptorBufferInfo{dev_->zero.buffer.get(), 0, DeviceState::kZeroSize};
          }
          break;
        case ShaderBinding::Kind::kUnorderedAccess:
          if (auto* v = static_cast<UnorderedAccessView*>(object)) {
            info = {v->buffer->buffer.get(), v->offset, v->range};
          } else {
            info = nullDescriptor ? VkDescriptorBufferInfo{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE}
                                  : VkDescriptorBufferInfo{dev_->scratch.buffer.get(), 0,
                                                           DeviceState::kZeroSize};
            flags_.Raise(ContextFlag::kUsesScratch, !nullDescriptor);
          }
          break;
      }
    }
    const bool same = infos.size() == infos_.size() && !flags_.Test(ContextFlag::kBindDescriptors) &&
                      std::equal(infos.begin(), infos.end(), infos_.begin(), [](const auto& a, const auto& c) {
                        return a.buffer == c.buffer && a.offset == c.offset && a.range == c.range;
                      });
    if (same) return true;
    infos_.swap(infos);
    writes_descriptors_.resize(infos_.size());
    for (size_t i = 0; i < infos_.size(); ++i) {
      VkWriteDescriptorSet& w = writes_descriptors_[i];
      w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstBinding = p.bindings[i].binding;
      w.descriptorCount = 1;
      w.descriptorType = p.bindings[i].kind == ShaderBinding::Kind::kConstantBuffer
                             ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                             : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      w.pBufferInfo = &infos_[i];
    }
    flags_.Set(ContextFlag::kBindDescriptors, true);
    set_ = VK_NULL_HANDLE;
    return true;
  }

  std::shared_ptr<DeviceState> dev_;
  std::array<uint32_t, 3> groupLimit_{};  // the most groups a dimension takes
  BoundState state_;

  // What the last Apply saw: the shader, the generation of held objects and
  // the object at each declared binding.
  const ComputeShader* appliedShader_ = nullptr;
  uint64_t appliedGeneration_ = 0;
  struct Watched {
    const std::atomic<void*>* slot;
    const void* object;
  };
  std::vector<Watched> applied_;
  // What Apply read at each declared binding, for the descriptors.
  struct BoundObject {
    ShaderBinding::Kind kind;
    uint32_t slot;
    void* object;
  };
  std::vector<BoundObject> bound_;

  const Pipeline* pipeline_ = nullptr;  // for the bound shader and unbound slots
  VkPipeline recordedPipeline_ = VK_NULL_HANDLE;  // last bound in the command buffer
  VkPipelineLayout recordedLayout_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;  // without push descriptors
  std::vector<VkDescriptorBufferInfo> infos_;
  std::vector<VkDescriptorBufferInfo> scratch_;
  std::vector<VkWriteDescriptorSet> writes_descriptors_;

  ContextFlags flags_;
  std::vector<uint64_t> reads_;   // what the bound state reads, by declaration
  std::vector<uint64_t> writes_;  // what it may write
  HazardTracker hazards_;
  uint64_t recordedIn_ = 0;
};

}  // namespace

ID3D11DeviceContext* MakeContext(std::shared_ptr<DeviceState> dev) { return new Context(std::move(dev)); }

}  // namespace platform::vulkan
