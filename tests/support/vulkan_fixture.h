// A device, its context and the benchmark kernel on the machine's first
// adapter (lavapipe in the tests), and helpers for buffers and views. Every
// Vulkan object must be gone and the validation layer silent by the end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/com_object.h"
#include "platform/graphics/d3d11.h"
#include "platform/graphics/graphics_driver.h"
#include "platform/graphics/vulkan_driver.h"
#include "platform/system/resources.h"
#include "res/resource.h"
#include "tests/support/validation_log.h"

namespace platform {

// Builds a Direct3D 11 device over the Vulkan driver for each test and takes it down again. SetUp
// installs the driver, then makes adapter, device, context and kernel shader in that order, as
// each step needs the one before. The helpers pass what they create to one list, which TearDown
// releases before the device and the driver go. Only then are live objects and validation messages
// checked. The kernel's source comes from a program resource, copied by its length.
inline std::string KernelText() {
  const auto bytes = platform::FindResource(IDR_HLSL_KERNEL, "HLSL");
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The machine's Vulkan driver, its devices making `choices`, behind the
// entry points until the next call; {} gives the program's own choices.
inline void UseVulkanChoices(const VulkanDeviceChoices& choices) {
  // The static keeps the driver alive between calls, since the entry points get only a raw
  // pointer. They are set to null first because the assignment destroys the old driver, which they
  // would otherwise still point to.
  static std::unique_ptr<GraphicsDriver> driver;
  SetGraphicsDriver(nullptr);
  driver = MakeVulkanDriver(choices);
  SetGraphicsDriver(driver.get());
}

class VulkanFixture : public ::testing::Test {
 protected:
  // Set before SetUp to take another driver's paths.
  VulkanDeviceChoices choices;

  void SetUp() override {
    UseVulkanChoices(choices);
    // Called only to move the log's read position, so that TearDown sees just what was written
    // after this point.
    NewValidationMessages();
    IDXGIFactory* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(factory->EnumAdapters(0, &adapter_), S_OK);
    factory->Release();
    D3D_FEATURE_LEVEL level{};
    // Direct3D requires the UNKNOWN driver type when an adapter is passed in.
    ASSERT_EQ(D3D11CreateDevice(adapter_, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                                D3D11_SDK_VERSION, &device_, &level, &context_),
              S_OK);
    const std::string text = KernelText();
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    ASSERT_EQ(D3DX11CompileFromMemory(text.data(), text.size(), nullptr, nullptr, nullptr,
                                      "Benchmark_CS1", "cs_4_0", D3D10_SHADER_ENABLE_STRICTNESS, 0,
                                      nullptr, &code, &errors, nullptr),
              S_OK);
    // A successful compile can still return warnings, so the kernel must compile without any text
    // at all.
    ASSERT_EQ(errors, nullptr);
    ASSERT_EQ(device_->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                           &shader_),
              S_OK);
    code->Release();
  }

  void TearDown() override {
    for (auto* r : resources_) r->Release();
    SafeRelease(shader_);
    SafeRelease(context_);
    SafeRelease(device_);
    SafeRelease(adapter_);
    // Replacing the driver destroys the one this test used, so the two checks below also cover
    // what its destruction leaves behind or logs.
    UseVulkanChoices({});
    EXPECT_EQ(LiveVulkanObjects(), 0) << "Vulkan objects outlived their owners";
    EXPECT_EQ(NewValidationMessages(), "");
  }

  // One launch sequence of the benchmark kernel, as the GPU stage issues it.
  void LaunchKernel(ID3D11ShaderResourceView* const views[2], ID3D11UnorderedAccessView* uav) {
    context_->CSSetShader(shader_, nullptr, 0);
    context_->CSSetShaderResources(0, 2, views);
    context_->CSSetUnorderedAccessViews(0, 1, &uav, nullptr);
    context_->Dispatch(1024, 1, 1);
    // Direct3D 11 doesn't let a buffer be bound for reading and writing at once. Clearing the
    // slots lets the next launch read the buffer this one wrote.
    ID3D11UnorderedAccessView* noUav = nullptr;
    ID3D11ShaderResourceView* noSrv[3] = {};
    context_->CSSetUnorderedAccessViews(0, 1, &noUav, nullptr);
    context_->CSSetShaderResources(0, 3, noSrv);
  }

  // A compute shader from HLSL text.
  ID3D11ComputeShader* Shader(const std::string& text, const char* entry = "main") {
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    const HRESULT hr = D3DX11CompileFromMemory(text.data(), text.size(), nullptr, nullptr, nullptr, entry,
                                               "cs_5_0", 0, 0, nullptr, &code, &errors, nullptr);
    EXPECT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    // Released on both paths, as warnings can come with a successful compile.
    SafeRelease(errors);
    if (FAILED(hr)) return nullptr;
    ID3D11ComputeShader* shader = nullptr;
    EXPECT_EQ(device_->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &shader),
              S_OK);
    code->Release();
    return Keep(shader);
  }

  // Takes over the caller's reference and hands the pointer back as a loan: it is valid until
  // TearDown, and a test must not release it.
  template <class T>
  T* Keep(T* r) {
    resources_.push_back(r);
    return r;
  }

  // A nonzero stride makes a structured buffer, a zero stride a plain one. With null data the
  // buffer is created without initial contents.
  ID3D11Buffer* Buffer(const void* data, uint32_t bytes, uint32_t bind, uint32_t stride) {
    D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, bind, 0,
                           stride ? D3D11_RESOURCE_MISC_BUFFER_STRUCTURED : 0u, stride};
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    ID3D11Buffer* b = nullptr;
    EXPECT_EQ(device_->CreateBuffer(&desc, data ? &init : nullptr, &b), S_OK);
    return Keep(b);
  }

  // The view starts at element 0 and counts in strides, not bytes: 64 bytes with stride 16 are 4
  // elements. The UNKNOWN format is the one for structured buffers, so the buffer needs a stride.
  ID3D11ShaderResourceView* Srv(ID3D11Buffer* b, uint32_t elements) {
    D3D11_SHADER_RESOURCE_VIEW_DESC d{DXGI_FORMAT_UNKNOWN, D3D11_SRV_DIMENSION_BUFFEREX, {0, elements, 0}};
    ID3D11ShaderResourceView* v = nullptr;
    EXPECT_EQ(device_->CreateShaderResourceView(b, &d, &v), S_OK);
    return Keep(v);
  }

  ID3D11UnorderedAccessView* Uav(ID3D11Buffer* b, uint32_t elements) {
    D3D11_UNORDERED_ACCESS_VIEW_DESC d{DXGI_FORMAT_UNKNOWN, D3D11_UAV_DIMENSION_BUFFER, {0, elements, 0}};
    ID3D11UnorderedAccessView* v = nullptr;
    EXPECT_EQ(device_->CreateUnorderedAccessView(b, &d, &v), S_OK);
    return Keep(v);
  }

  // Copies the buffer into a staging one of the same size, since a default-usage buffer can't be
  // mapped for reading here. Staging buffers allow no bind flags, so these are cleared. Map waits
  // until the GPU has finished the copy and the work before it. The size is taken as whole floats:
  // 16 bytes give 4.
  std::vector<float> ReadBack(ID3D11Buffer* b) {
    D3D11_BUFFER_DESC desc{};
    b->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Buffer* staging = nullptr;
    EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &staging), S_OK);
    context_->CopyResource(staging, b);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    std::vector<float> out(desc.ByteWidth / 4);
    std::memcpy(out.data(), mapped.pData, desc.ByteWidth);
    context_->Unmap(staging, 0);
    staging->Release();
    return out;
  }

  IDXGIAdapter* adapter_ = nullptr;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11ComputeShader* shader_ = nullptr;
  // One owned reference for each object passed to Keep, released in the order they were added.
  std::vector<IUnknown*> resources_;
};

}  // namespace platform
