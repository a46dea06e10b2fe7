// Shaders and their pipelines.
#include "platform/graphics/vulkan_resources.h"

#include <cstring>

namespace platform::vulkan {

namespace {

VkDescriptorType DescriptorType(const ShaderBinding& b) {
  return b.kind == ShaderBinding::Kind::kConstantBuffer ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                                        : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

}  // namespace

std::string EntryPointName(std::span<const uint32_t> spirv) {
  constexpr uint32_t kOpEntryPoint = 15;
  for (size_t i = 5; i < spirv.size();) {
    const uint32_t count = spirv[i] >> 16;
    if (count == 0 || i + count > spirv.size()) break;
    if ((spirv[i] & 0xFFFF) == kOpEntryPoint && count > 3) {
      // The name is a literal string inside the instruction: its bytes end
      // in a zero within the instruction's words, or it is not one.
      const auto* bytes = reinterpret_cast<const char*>(&spirv[i + 3]);
      const size_t room = (count - 3) * 4;
      const size_t length = strnlen(bytes, room);
      return length < room ? std::string(bytes, length) : std::string();
    }
    i += count;
  }
  return {};
}

ComputeShader::~ComputeShader() {
  auto lock = dev->Lock();
  for (auto& [mask, p] : owned) {
    dev->Defer(
        {.pipeline = std::move(p.pipeline), .layout = std::move(p.layout), .setLayout = std::move(p.setLayout)});
  }
}

bool ComputeShader::Build(std::span<const uint32_t> code, const std::vector<ShaderBinding>& slots,
                          Pipeline* out) {
  DeviceState& d = *dev;
  std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
  for (const ShaderBinding& b : slots) {
    VkDescriptorSetLayoutBinding s{};
    s.binding = b.binding;
    s.descriptorType = DescriptorType(b);
    s.descriptorCount = 1;
    s.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    layoutBindings.push_back(s);
  }
  VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  if (d.caps.pushDescriptor) setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  setInfo.bindingCount = static_cast<uint32_t>(layoutBindings.size());
  setInfo.pBindings = layoutBindings.data();
  Pipeline p;
  p.bindings = slots;
  const VkDevice device = d.device.get();
  if (MakeChild(d.fn, device, d.fn.vkCreateDescriptorSetLayout, setInfo, &p.setLayout) != VK_SUCCESS) {
    return false;
  }
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = p.setLayout.address();
  if (MakeChild(d.fn, device, d.fn.vkCreatePipelineLayout, layoutInfo, &p.layout) != VK_SUCCESS) return false;
  VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  moduleInfo.codeSize = code.size() * 4;
  moduleInfo.pCode = code.data();
  HeldShaderModule module;  // needed only until the pipeline is built
  if (MakeChild(d.fn, device, d.fn.vkCreateShaderModule, moduleInfo, &module) != VK_SUCCESS) return false;
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module.get();
  info.stage.pName = entryPoint.c_str();
  info.layout = p.layout.get();
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkResult built = d.fn.vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  if (built != VK_SUCCESS) return false;
  p.pipeline = d.Adopt<HeldPipeline>(pipeline);
  if (!p.pipeline) return false;
  *out = std::move(p);
  return true;
}

const Pipeline* ComputeShader::PipelineFor(BindingMask unbound) {
  if (unbound == lastUnbound && lastPipeline != nullptr) return lastPipeline;
  if (auto it = resolved.find(unbound); it != resolved.end()) {
    lastUnbound = unbound;
    lastPipeline = it->second;
    return it->second;
  }
  if (failed.count(unbound) != 0) return nullptr;
  const Pipeline* result = nullptr;
  Pipeline p;
  if (unbound != 0) {
    std::vector<uint32_t> slots;
    for (uint32_t b = 0; b < 64; ++b) {
      if (unbound & (BindingMask{1} << b)) slots.push_back(b);
    }
    const std::vector<uint32_t> special =
        dev->caps.specialise ? SpecializeUnboundBindings(spirv, slots) : std::vector<uint32_t>();
    std::vector<ShaderBinding> specialBindings;
    if (special.empty() || !ReflectComputeShader(special, &specialBindings)) {
      // Code that cannot be specialised (the compiler's always can) reads
      // unbound views through null descriptors or the device's fallback
      // buffers. Without null descriptors, the invocations of one dispatch
      // share the scratch standing in for an unbound UAV.
      result = PipelineFor(0);
    } else if (Build(special, specialBindings, &p) || Build(special, specialBindings, &p)) {
      // Tried twice: a failure may pass (memory, say). The unspecialised
      // pipeline is no stand-in for it: that would time another kernel.
      result = &(owned[unbound] = std::move(p));
    }
  } else if (Build(spirv, bindings, &p) || Build(spirv, bindings, &p)) {
    result = &(owned[0] = std::move(p));
  }
  // What was built is used again; what failed twice is not tried again.
  if (result != nullptr) {
    resolved[unbound] = result;
  } else {
    failed.insert(unbound);
  }
  return result;
}

}  // namespace platform::vulkan
