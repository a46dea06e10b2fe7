// Shaders and their pipelines, buffers and views: what the device creates.
#include "platform/graphics/vulkan_resources.h"

#include <spirv-tools/libspirv.hpp>

#include <cstring>

namespace platform::vulkan {

namespace {

bool ValidSpirv(const std::vector<uint32_t>& spirv) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  tools.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
  return tools.Validate(spirv);
}

// The thread-group size a module asks for, from OpExecutionMode LocalSize;
// false when it names none (or only through LocalSizeId).
bool GroupSize(std::span<const uint32_t> spirv, uint32_t size[3]) {
  constexpr uint32_t kOpExecutionMode = 16, kLocalSize = 17;
  for (size_t i = 5; i < spirv.size();) {
    const uint32_t count = spirv[i] >> 16;
    if (count == 0 || i + count > spirv.size()) return false;
    if ((spirv[i] & 0xFFFF) == kOpExecutionMode && count == 6 && spirv[i + 2] == kLocalSize) {
      for (int k = 0; k < 3; ++k) size[k] = spirv[i + 3 + k];
      return true;
    }
    i += count;
  }
  return false;
}

// Valid code may still ask for more threads per group than the device has.
bool FitsDevice(std::span<const uint32_t> spirv, const AdapterFacts& a) {
  uint32_t size[3] = {};
  if (!GroupSize(spirv, size)) return false;
  uint64_t threads = 1;
  for (int k = 0; k < 3; ++k) {
    if (size[k] == 0 || size[k] > a.maxGroupSize[k]) return false;
    threads *= size[k];
  }
  return threads <= a.maxGroupInvocations;
}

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
    dev->Defer({0, VK_NULL_HANDLE, VK_NULL_HANDLE, p.pipeline, p.layout, p.setLayout});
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
  if (d.fn.vkCreateDescriptorSetLayout(d.device, &setInfo, nullptr, &p.setLayout) != VK_SUCCESS) return false;
  Created();
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &p.setLayout;
  VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  moduleInfo.codeSize = code.size() * 4;
  moduleInfo.pCode = code.data();
  VkShaderModule module = VK_NULL_HANDLE;
  bool ok = d.fn.vkCreatePipelineLayout(d.device, &layoutInfo, nullptr, &p.layout) == VK_SUCCESS;
  if (ok) {
    Created();
  } else {
    p.layout = VK_NULL_HANDLE;
  }
  ok = ok && d.fn.vkCreateShaderModule(d.device, &moduleInfo, nullptr, &module) == VK_SUCCESS;
  if (ok) {
    Created();
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = entryPoint.c_str();
    info.layout = p.layout;
    ok = d.fn.vkCreateComputePipelines(d.device, VK_NULL_HANDLE, 1, &info, nullptr, &p.pipeline) == VK_SUCCESS &&
         p.pipeline != VK_NULL_HANDLE;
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

const Pipeline* ComputeShader::PipelineFor(BindingMask unbound) {
  if (unbound == lastUnbound && lastPipeline != nullptr) return lastPipeline;
  if (auto it = resolved.find(unbound); it != resolved.end()) {
    lastUnbound = unbound;
    lastPipeline = it->second;
    return it->second;
  }
  const Pipeline* result = nullptr;
  Pipeline p;
  if (unbound != 0) {
    std::vector<uint32_t> slots;
    for (uint32_t b = 0; b < 64; ++b) {
      if (unbound & (BindingMask{1} << b)) slots.push_back(b);
    }
    const std::vector<uint32_t> special = SpecializeUnboundBindings(spirv, slots);
    std::vector<ShaderBinding> specialBindings;
    if (special.empty() || !ReflectComputeShader(special, &specialBindings)) {
      // Code that cannot be specialised reads unbound views through the
      // device's fallback buffers.
      result = PipelineFor(0);
    } else if (Build(special, specialBindings, &p) || Build(special, specialBindings, &p)) {
      // Tried twice: a failure may pass (memory, say). The unspecialised
      // pipeline is no stand-in for it: that would time another kernel.
      result = &(owned[unbound] = std::move(p));
    }
  } else if (Build(spirv, bindings, &p) || Build(spirv, bindings, &p)) {
    result = &(owned[0] = std::move(p));
  }
  // Only what was built is remembered.
  if (result != nullptr) resolved[unbound] = result;
  return result;
}

namespace {

class Device final : public ComObject<ID3D11Device> {
 public:
  explicit Device(std::shared_ptr<DeviceState> dev) : dev_(std::move(dev)) {}

  HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, uint32_t size) override {
    if (feature != D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS || data == nullptr ||
        size != sizeof(D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS)) {
      return E_INVALIDARG;
    }
    static_cast<D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS*>(data)
        ->ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x = dev_->adapter.compute ? 1 : 0;
    return S_OK;
  }

  HRESULT GetDeviceRemovedReason() override {
    auto lock = dev_->Lock();
    return dev_->RemovedReason();
  }

  HRESULT CreateComputeShader(const void* bytecode, size_t length, ID3D11ClassLinkage*,
                              ID3D11ComputeShader** out) override {
    if (out) *out = nullptr;
    if (out == nullptr || bytecode == nullptr || length < 20 || length % 4 != 0) return E_INVALIDARG;
    if (const HRESULT hr = Usable(); FAILED(hr)) return hr;
    // The code comes from outside: nothing reads it before the validator
    // has passed it.
    std::vector<uint32_t> spirv(length / 4);
    std::memcpy(spirv.data(), bytecode, length);
    if (!ValidSpirv(spirv) || !FitsDevice(spirv, dev_->adapter)) return E_INVALIDARG;
    std::vector<ShaderBinding> bindings;
    if (!ReflectComputeShader(spirv, &bindings)) return E_INVALIDARG;
    std::string entry = EntryPointName(spirv);
    if (entry.empty()) return E_INVALIDARG;
    auto lock = dev_->Lock();
    auto* shader = new ComputeShader();
    shader->dev = dev_;
    shader->spirv = std::move(spirv);
    shader->bindings = std::move(bindings);
    shader->entryPoint = std::move(entry);
    if (shader->PipelineFor(0) == nullptr) {
      shader->Release();
      return dev_->Lost() ? dev_->removed.load() : E_INVALIDARG;
    }
    *out = shader;
    return S_OK;
  }

  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                       ID3D11Buffer** out) override {
    if (out) *out = nullptr;
    if (desc == nullptr || out == nullptr || desc->ByteWidth == 0) return E_INVALIDARG;
    if (const HRESULT hr = Usable(); FAILED(hr)) return hr;
    const bool staging = desc->Usage == D3D11_USAGE_STAGING;
    if (staging && (desc->BindFlags != 0 || desc->CPUAccessFlags == 0)) return E_INVALIDARG;
    if (!staging && (desc->Usage != D3D11_USAGE_DEFAULT || desc->CPUAccessFlags != 0)) return E_INVALIDARG;
    if ((desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) &&
        (desc->StructureByteStride == 0 || desc->ByteWidth % desc->StructureByteStride != 0)) {
      return E_INVALIDARG;
    }
    VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (desc->BindFlags & (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS)) {
      usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    }
    auto lock = dev_->Lock();
    auto* b = new Buffer();
    b->dev = dev_;
    b->desc = *desc;
    if (!dev_->MakeBuffer(desc->ByteWidth, usage, staging, &b->buffer, &b->memory, &b->hostVisible,
                          &b->coherent)) {
      b->Release();
      return dev_->Lost() ? dev_->removed.load() : E_OUTOFMEMORY;
    }
    const void* data = initial ? initial->pSysMem : nullptr;
    if (!staging || data != nullptr) {
      // Default buffers start zeroed, as Direct3D's do.
      if (!dev_->Upload(b->buffer, b->memory, b->hostVisible, b->coherent, data, desc->ByteWidth)) {
        b->Release();
        return dev_->Lost() ? dev_->removed.load() : E_OUTOFMEMORY;
      }
    }
    *out = b;
    return S_OK;
  }

  HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                   ID3D11ShaderResourceView** out) override {
    if (out) *out = nullptr;
    Buffer* b = AsBuffer(resource);
    if (b == nullptr || desc == nullptr || out == nullptr ||
        desc->ViewDimension != D3D11_SRV_DIMENSION_BUFFEREX ||
        !(b->desc.BindFlags & D3D11_BIND_SHADER_RESOURCE)) {
      return E_INVALIDARG;
    }
    return MakeView<ShaderResourceView>(b, desc->BufferEx.FirstElement, desc->BufferEx.NumElements, out);
  }

  HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                    ID3D11UnorderedAccessView** out) override {
    if (out) *out = nullptr;
    Buffer* b = AsBuffer(resource);
    if (b == nullptr || desc == nullptr || out == nullptr ||
        desc->ViewDimension != D3D11_UAV_DIMENSION_BUFFER ||
        !(b->desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS)) {
      return E_INVALIDARG;
    }
    return MakeView<UnorderedAccessView>(b, desc->Buffer.FirstElement, desc->Buffer.NumElements, out);
  }

 private:
  template <class View, class Interface>
  HRESULT MakeView(Buffer* b, uint32_t first, uint32_t count, Interface** out) {
    const uint64_t stride = b->desc.StructureByteStride ? b->desc.StructureByteStride : 4;
    const uint64_t offset = first * stride;
    const uint64_t range = count * stride;
    if (count == 0 || offset + range > b->desc.ByteWidth) return E_INVALIDARG;
    // A storage descriptor must start on the device's alignment; a view
    // whose first element does not is refused rather than moved.
    if (offset % dev_->caps.storageAlignment != 0) return E_INVALIDARG;
    auto* v = new View();
    v->dev = dev_;
    b->AddRef();
    v->buffer = b;
    v->offset = offset;
    v->range = range;
    *out = v;
    return S_OK;
  }

  // Creation needs a device that runs compute and still works.
  HRESULT Usable() const {
    if (dev_->device == VK_NULL_HANDLE) return E_FAIL;
    return dev_->removed.load();
  }

  std::shared_ptr<DeviceState> dev_;
};

}  // namespace

ID3D11Device* MakeDevice(std::shared_ptr<DeviceState> dev) { return new Device(std::move(dev)); }

}  // namespace platform::vulkan
