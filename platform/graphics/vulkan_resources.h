// Buffers, views and compute shaders with their pipelines.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <vector>

#include "platform/graphics/hlsl_compiler.h"
#include "platform/graphics/vulkan_device.h"

namespace platform::vulkan {


struct Buffer final : ComObject<ID3D11Buffer> {
  std::shared_ptr<DeviceState> dev;
  D3D11_BUFFER_DESC desc{};
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  bool hostVisible = false;
  bool coherent = false;
  void* mapped = nullptr;

  ~Buffer() override {
    auto lock = dev->Lock();
    if (mapped) dev->fn.vkUnmapMemory(dev->device, memory);
    dev->Defer({0, buffer, memory});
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
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<ShaderBinding> bindings;
};

struct ComputeShader final : ComObject<ID3D11ComputeShader> {
  std::shared_ptr<DeviceState> dev;
  std::vector<uint32_t> spirv;
  std::vector<ShaderBinding> bindings;
  std::map<uint32_t, Pipeline> owned;            // by the unbound slots built for
  std::map<uint32_t, const Pipeline*> resolved;  // what each set of unbound slots uses
  uint32_t lastUnbound = 0;                      // the last lookup, for repeated launches
  const Pipeline* lastPipeline = nullptr;

  ~ComputeShader() override {
    auto lock = dev->Lock();
    for (auto& [mask, p] : owned) {
      dev->Defer({0, VK_NULL_HANDLE, VK_NULL_HANDLE, p.pipeline, p.layout, p.setLayout});
    }
  }

  static bool Build(DeviceState& d, std::span<const uint32_t> code,
                    const std::vector<ShaderBinding>& bindings, Pipeline* out) {
    std::vector<VkDescriptorSetLayoutBinding> slots;
    for (const ShaderBinding& b : bindings) {
      VkDescriptorSetLayoutBinding s{};
      s.binding = b.binding;
      s.descriptorType = b.kind == ShaderBinding::Kind::kConstantBuffer
                             ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                             : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      s.descriptorCount = 1;
      s.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
      slots.push_back(s);
    }
    VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    setInfo.bindingCount = static_cast<uint32_t>(slots.size());
    setInfo.pBindings = slots.data();
    Pipeline p;
    p.bindings = bindings;
    if (d.fn.vkCreateDescriptorSetLayout(d.device, &setInfo, nullptr, &p.setLayout) != VK_SUCCESS) {
      return false;
    }
    Created();
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &p.setLayout;
    VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    moduleInfo.codeSize = code.size() * 4;
    moduleInfo.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    bool ok = d.fn.vkCreatePipelineLayout(d.device, &layoutInfo, nullptr, &p.layout) == VK_SUCCESS;
    if (ok) Created();
    ok = ok && d.fn.vkCreateShaderModule(d.device, &moduleInfo, nullptr, &module) == VK_SUCCESS;
    if (ok) {
      Created();
      std::string entry = "main";
      // The entry point's name follows OpEntryPoint's execution model and id.
      for (size_t i = 5; i < code.size();) {
        const uint32_t count = code[i] >> 16;
        if (count == 0) break;
        if ((code[i] & 0xFFFF) == 15 && count > 3) {
          entry = reinterpret_cast<const char*>(&code[i + 3]);
          break;
        }
        i += count;
      }
      VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
      info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      info.stage.module = module;
      info.stage.pName = entry.c_str();
      info.layout = p.layout;
      ok = d.fn.vkCreateComputePipelines(d.device, VK_NULL_HANDLE, 1, &info, nullptr, &p.pipeline) ==
           VK_SUCCESS;
      if (ok) Created();
      d.fn.vkDestroyShaderModule(d.device, module, nullptr);
      Destroyed();
    }
    if (!ok) {
      if (p.layout != VK_NULL_HANDLE) {
        d.fn.vkDestroyPipelineLayout(d.device, p.layout, nullptr);
        Destroyed();
      }
      d.fn.vkDestroyDescriptorSetLayout(d.device, p.setLayout, nullptr);
      Destroyed();
      return false;
    }
    *out = std::move(p);
    return true;
  }

  // The pipeline for a set of unbound constant-buffer slots (bit N for bN):
  // loads from them become constant zeros and the optimiser drops what
  // depends on them. Where that cannot be done, the unspecialised pipeline
  // reads them from a buffer of zeros.
  const Pipeline* PipelineFor(uint32_t unbound) {
    if (unbound == lastUnbound && lastPipeline != nullptr) return lastPipeline;
    if (auto it = resolved.find(unbound); it != resolved.end()) {
      lastUnbound = unbound;
      lastPipeline = it->second;
      return it->second;
    }
    const Pipeline* result = nullptr;
    Pipeline p;
    if (unbound != 0) {
      const std::vector<uint32_t> special = SpecializeUnboundConstantBuffers(spirv, unbound);
      std::vector<ShaderBinding> specialBindings;
      if (!special.empty() && ReflectComputeShader(special, &specialBindings) &&
          Build(*dev, special, specialBindings, &p)) {
        result = &(owned[unbound] = std::move(p));
      } else {
        result = PipelineFor(0);
      }
    } else if (Build(*dev, spirv, bindings, &p)) {
      result = &(owned[0] = std::move(p));
    }
    resolved[unbound] = result;
    return result;
  }
};

// The device's creation calls, over `dev`.
ID3D11Device* MakeDevice(std::shared_ptr<DeviceState> dev);

}  // namespace platform::vulkan
