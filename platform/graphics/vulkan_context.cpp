// The immediate context: bound state, applied at Dispatch where it changed,
// barriers where one command touches what an earlier one wrote, recorded
// into the device's command buffers.
#include "platform/graphics/vulkan_context.h"

#include "platform/graphics/vulkan_resources.h"

namespace platform::vulkan {

namespace {

class Context final : public ComObject<ID3D11DeviceContext> {
 public:
  explicit Context(std::shared_ptr<DeviceState> dev) : dev_(std::move(dev)) {}
  ~Context() override {
    auto lock = dev_->Lock();
    shader_.Clear();
    for (auto& b : constants_) b.Clear();
    for (auto& v : srvs_) v.Clear();
    for (auto& v : uavs_) v.Clear();
    dev_->Submit();
  }

  void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, uint32_t) override {
    auto lock = dev_->Lock();
    // Objects passed in are this driver's own, as with any Direct3D runtime.
    dirty_ |= shader_.Set(static_cast<ComputeShader*>(shader));
  }
  void CSSetConstantBuffers(uint32_t start, uint32_t count, ID3D11Buffer* const* buffers) override {
    auto lock = dev_->Lock();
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

  void Dispatch(uint32_t x, uint32_t y, uint32_t z) override {
    auto lock = dev_->Lock();
    if (shader_.bound == nullptr || x == 0 || y == 0 || z == 0) return;
    if (dirty_ && !Apply()) return;
    if (pipeline_ == nullptr) return;
    VkCommandBuffer cmd = dev_->Commands();
    if (recordedIn_ != dev_->beginCount) {
      // A new command buffer has no pipeline or descriptors yet.
      recordedIn_ = dev_->beginCount;
      bindPipeline_ = true;
      pushDescriptors_ = true;
      recordedPipeline_ = pipeline_->pipeline;
      recordedLayout_ = pipeline_->layout;
    }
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
    hazard_ = Touches(written_);
    CountCommand();
  }

  void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override {
    auto lock = dev_->Lock();
    Buffer* dst = AsBuffer(destination);
    Buffer* src = AsBuffer(source);
    if (dst == nullptr || src == nullptr || dst == src) return;
    if (!written_.empty()) {
      dev_->Barrier();
      written_.clear();
    }
    VkBufferCopy region{0, 0, std::min(dst->desc.ByteWidth, src->desc.ByteWidth)};
    dev_->fn.vkCmdCopyBuffer(dev_->Commands(), src->buffer, dst->buffer, 1, &region);
    written_.push_back(dst->buffer);
    hazard_ = Touches(written_);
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
    dev_->Finish();
    DropUnbound();
    if (b->mapped == nullptr &&
        dev_->fn.vkMapMemory(dev_->device, b->memory, 0, VK_WHOLE_SIZE, 0, &b->mapped) != VK_SUCCESS) {
      b->mapped = nullptr;
      return E_OUTOFMEMORY;
    }
    if (!b->coherent) {
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = b->memory;
      range.size = VK_WHOLE_SIZE;
      dev_->fn.vkInvalidateMappedMemoryRanges(dev_->device, 1, &range);
    }
    mapped->pData = b->mapped;
    mapped->RowPitch = b->desc.ByteWidth;
    mapped->DepthPitch = b->desc.ByteWidth;
    return S_OK;
  }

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
    if (!dev_->recording && dev_->beginCount == batch) DropUnbound();
  }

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
    uint32_t unbound = 0;
    for (const ShaderBinding& b : shader_.bound->bindings) {
      if (b.kind == ShaderBinding::Kind::kConstantBuffer && constants_[b.slot].bound == nullptr) {
        unbound |= 1u << b.slot;
      }
    }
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
            info = {dev_->zeroBuffer, 0, DeviceState::kZeroSize};
          }
          break;
        case ShaderBinding::Kind::kShaderResource:
          if (auto* v = srvs_[b.slot].bound) {
            info = {v->buffer->buffer, v->offset, v->range};
            reads_.push_back(v->buffer->buffer);
          } else {
            info = nullDescriptor ? VkDescriptorBufferInfo{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE}
                                  : VkDescriptorBufferInfo{dev_->zeroBuffer, 0, DeviceState::kZeroSize};
          }
          break;
        case ShaderBinding::Kind::kUnorderedAccess:
          if (auto* v = uavs_[b.slot].bound) {
            info = {v->buffer->buffer, v->offset, v->range};
            writesTo_.push_back(v->buffer->buffer);
          } else {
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
    if (p->layout != recordedLayout_) {
      pushDescriptors_ = true;
      recordedLayout_ = p->layout;
    }
    pipeline_ = p;
    const bool same = infos.size() == infos_.size() &&
                      std::equal(infos.begin(), infos.end(), infos_.begin(), [](const auto& a, const auto& c) {
                        return a.buffer == c.buffer && a.offset == c.offset && a.range == c.range;
                      });
    if (!same || pushDescriptors_) {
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

  bool dirty_ = true;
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
  std::vector<VkBuffer> written_;   // written since the last barrier
  bool hazard_ = false;
  uint64_t recordedIn_ = 0;
};

}  // namespace

ID3D11DeviceContext* MakeContext(std::shared_ptr<DeviceState> dev) { return new Context(std::move(dev)); }

}  // namespace platform::vulkan
