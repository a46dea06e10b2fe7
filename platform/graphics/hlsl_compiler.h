// HLSL text to SPIR-V, and what the graphics layer reads from and does to it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/d3d11.h"

namespace platform {

// Register classes map to fixed binding numbers: bN -> N, tN -> 16 + N,
// uN -> 32 + N, all in descriptor set 0.
constexpr uint32_t kConstantBufferBindingBase = 0;
constexpr uint32_t kShaderResourceBindingBase = 16;
constexpr uint32_t kUnorderedAccessBindingBase = 32;

struct HlslCompileResult {
  bool ok = false;
  std::vector<uint32_t> spirv;
  std::string messages;
};

HlslCompileResult CompileHlsl(std::string_view source, const char* fileName,
                              const char* entryPoint, const char* profile);

// A blob of bytes, as the compiler hands back code and messages.
ID3D10Blob* MakeBlob(const void* data, size_t size);

struct ShaderBinding {
  enum class Kind { kConstantBuffer, kShaderResource, kUnorderedAccess };
  Kind kind;
  uint32_t slot;
  uint32_t binding;
};

// The resources a compute module uses; false if it is not one we can run.
bool ReflectComputeShader(std::span<const uint32_t> spirv, std::vector<ShaderBinding>* bindings);

// The module with the buffers at `unboundBindings` folded away: every load
// from them becomes zero, every store to them is dropped and their length is
// 0; then optimised. Empty when the module reaches those buffers in a way
// this cannot rewrite.
std::vector<uint32_t> SpecializeUnboundBindings(std::span<const uint32_t> spirv,
                                                std::span<const uint32_t> unboundBindings);

// The same for the constant buffers of `unboundSlots` (bit N for bN).
std::vector<uint32_t> SpecializeUnboundConstantBuffers(std::span<const uint32_t> spirv,
                                                       uint32_t unboundSlots);

}  // namespace platform
