// The device: what it creates (shaders, buffers, views) and what it says of
// itself, over the Vulkan device it holds.
#include <spirv-tools/libspirv.hpp>

#include <cstring>

#include "platform/graphics/vulkan_resources.h"

namespace platform::vulkan {

namespace {

// Implements the Direct3D 11 device interface over a shared DeviceState. Shader and buffer
// creation check their arguments first, then whether the device can still work, and take the
// device lock just for the steps that change it. Shader bytecode passes the validator, the
// group-size limits, binding reflection and the entry-point lookup before a pipeline is built from
// it; buffers go through MakeBuffer and then Upload. Views are plain ranges over a buffer on which
// they hold a reference. A half-made object is released again, and a lost device answers with the
// stored reason.
bool ValidSpirv(const std::vector<uint32_t>& spirv) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  tools.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
  return tools.Validate(spirv);
}

// The thread-group size a module asks for, from OpExecutionMode LocalSize;
// false when it names none (or only through LocalSizeId).
bool GroupSize(std::span<const uint32_t> spirv, uint32_t size[3]) {
  constexpr uint32_t kOpExecutionMode = 16, kLocalSize = 17;
  // Five header words come first, then instructions whose first word holds the word count in its
  // high half and the opcode in its low half. The words 0x00060010, id, 17, 8, 8, 1 give a size of
  // 8 x 8 x 1.
  for (size_t i = 5; i < spirv.size();) {
    const uint32_t count = spirv[i] >> 16;
    // A count of 0 would keep the loop on the same word for good, and a count past the end would
    // read outside the module.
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
  // Each dimension may fit while the product does not: with limits of 1024 per dimension and 1024
  // in all, 64 x 32 x 1 passes the loop, but its 2048 threads are refused.
  uint64_t threads = 1;
  for (int k = 0; k < 3; ++k) {
    if (size[k] == 0 || size[k] > a.maxGroupSize[k]) return false;
    threads *= size[k];
  }
  return threads <= a.maxGroupInvocations;
}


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
    // Nothing above changes device state, so a long validation does not hold up other threads.
    auto lock = dev_->Lock();
    auto* shader = new ComputeShader();
    shader->dev = dev_;
    shader->spirv = std::move(spirv);
    shader->bindings = std::move(bindings);
    shader->entryPoint = std::move(entry);
    // Building a pipeline now makes a shader the driver cannot take fail at creation. On a lost
    // device the failure says nothing about the shader, so the stored reason is returned instead.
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
    if (!dev_->MakeBuffer(desc->ByteWidth, usage, staging, b)) {
      b->Release();
      return dev_->Lost() ? dev_->removed.load() : E_OUTOFMEMORY;
    }
    const void* data = initial ? initial->pSysMem : nullptr;
    // A staging buffer without initial data is left as allocated; the others are filled, with
    // zeros when `data` is null.
    if (!staging || data != nullptr) {
      // Default buffers start zeroed, as Direct3D's do.
      if (!dev_->Upload(*b, data, desc->ByteWidth)) {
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
    // Without a stride, elements are 4-byte words. With a stride of 16 and an alignment of 256, a
    // first element of 16 gives offset 256 and passes, while 8 gives 128 and is refused below.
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
    // Tested first: a device without compute can still have S_OK in `removed`, so that field alone
    // would let creation go on.
    if (!dev_->device) return E_FAIL;
    return dev_->removed.load();
  }

  // Shared with the shaders, buffers and views made here, so the Vulkan device lasts until the
  // last of them is gone.
  std::shared_ptr<DeviceState> dev_;
};

}  // namespace

ID3D11Device* MakeDevice(std::shared_ptr<DeviceState> dev) { return new Device(std::move(dev)); }

}  // namespace platform::vulkan
