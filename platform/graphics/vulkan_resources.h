// Buffers, views and compute shaders with their pipelines.
#pragma once

#include <map>
#include <string>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "platform/graphics/hlsl_compiler.h"
#include "platform/graphics/vulkan_device.h"

namespace platform::vulkan {


struct Buffer final : ComObject<ID3D11Buffer>, BufferMemory {
  std::shared_ptr<DeviceState> dev;
  D3D11_BUFFER_DESC desc{};
  void* mapped = nullptr;

  ~Buffer() override {
    auto lock = dev->Lock();
    if (mapped) dev->fn.vkUnmapMemory(dev->device.get(), memory.get());
    dev->Defer({.buffer = std::move(buffer), .memory = std::move(memory)});
  }
  void GetDesc(D3D11_BUFFER_DESC* out) override {
    if (out) *out = desc;
  }
};

inline Buffer* AsBuffer(ID3D11Resource* r) { return dynamic_cast<Buffer*>(r); }

template <class Interface>
struct BufferView final : ComObject<Interface> {
  std::shared_ptr<DeviceState> dev;
  Buffer* buffer = nullptr;  // one reference held
  VkDeviceSize offset = 0;
  VkDeviceSize range = 0;
  ~BufferView() override { buffer->Release(); }
};
using ShaderResourceView = BufferView<ID3D11ShaderResourceView>;
using UnorderedAccessView = BufferView<ID3D11UnorderedAccessView>;

struct Pipeline {
  HeldSetLayout setLayout;
  HeldPipelineLayout layout;
  HeldPipeline pipeline;
  std::vector<ShaderBinding> bindings;  // what this pipeline reads through descriptors
};

// Bit N stands for binding N: bN, t(N - 16) or u(N - 32).
using BindingMask = uint64_t;
inline BindingMask MaskOf(const ShaderBinding& b) { return BindingMask{1} << b.binding; }

struct ComputeShader final : ComObject<ID3D11ComputeShader> {
  std::shared_ptr<DeviceState> dev;
  std::vector<uint32_t> spirv;
  // What the code declares, before any specialisation: the context orders
  // dispatches by these.
  std::vector<ShaderBinding> bindings;
  std::string entryPoint;
  std::map<BindingMask, Pipeline> owned;            // by the unbound bindings built for
  std::map<BindingMask, const Pipeline*> resolved;  // what each set of unbound bindings uses
  std::set<BindingMask> failed;                     // sets whose build failed twice: not tried again
  BindingMask lastUnbound = 0;                      // the last lookup, for repeated launches
  const Pipeline* lastPipeline = nullptr;

  ~ComputeShader() override;

  // The pipeline for a set of unbound bindings: loads from them become
  // zeros, stores to them are dropped, and the optimiser removes what
  // depends on them. Where that cannot be done, the unspecialised pipeline
  // reads zeros from null descriptors or a buffer of zeros. Null when no
  // pipeline could be built.
  const Pipeline* PipelineFor(BindingMask unbound);

 private:
  bool Build(std::span<const uint32_t> code, const std::vector<ShaderBinding>& bindings, Pipeline* out);
};

// The name of the module's first entry point; empty when it has none.
std::string EntryPointName(std::span<const uint32_t> spirv);

// The device's creation calls, over `dev`.
ID3D11Device* MakeDevice(std::shared_ptr<DeviceState> dev);

}  // namespace platform::vulkan
