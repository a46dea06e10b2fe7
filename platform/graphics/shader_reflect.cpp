// What a compute module declares: its entry point and the buffers it binds.
#include "platform/graphics/hlsl_compiler.h"
#include "platform/graphics/spirv_module.h"

namespace platform {

using namespace spirv;

bool ReflectComputeShader(std::span<const uint32_t> spirv, std::vector<ShaderBinding>* bindings) {
  // A malformed module gives an empty list, so no entry point is found and the function returns
  // false.
  const auto ins = Instructions(spirv);
  bool compute = false;
  for (const Instruction& in : ins) {
    if (in.opcode == kOpEntryPoint && spirv[in.offset + 1] == kExecutionModelGLCompute) compute = true;
  }
  if (!compute) return false;
  const ResourceInfo info = ReadResources(spirv, ins);
  // Cleared only once the module is known to be compute. A later false return can leave the list
  // partly filled.
  bindings->clear();
  // The map is ordered by variable id, so the bindings come out in that order and not by slot.
  for (const auto& [var, binding] : info.binding) {
    const auto cls = info.storageClass.find(var);
    // A binding decoration whose target has no variable is skipped; this also keeps the at() below
    // from throwing, as both maps are filled together.
    if (cls == info.storageClass.end()) continue;
    const uint32_t type = info.pointeeType.at(var);
    ShaderBinding b{};
    b.binding = binding;
    if (cls->second == kStorageUniform && info.blocks.count(type)) {
      b.kind = ShaderBinding::Kind::kConstantBuffer;
      b.slot = binding - kConstantBufferBindingBase;
    } else if ((cls->second == kStorageUniform && info.bufferBlocks.count(type)) ||
               cls->second == kStorageStorageBuffer) {
      // Both kinds are storage buffers in SPIR-V, and a NonWritable member is what tells them
      // apart. Binding 19 on a read-only struct gives slot 19 - 16 = 3.
      const bool readOnly = info.readOnlyStructs.count(type) > 0;
      b.kind = readOnly ? ShaderBinding::Kind::kShaderResource : ShaderBinding::Kind::kUnorderedAccess;
      b.slot = binding - (readOnly ? kShaderResourceBindingBase : kUnorderedAccessBindingBase);
    } else {
      return false;  // images, samplers: not used by the compute stage here
    }
    const uint32_t limit = b.kind == ShaderBinding::Kind::kConstantBuffer
                               ? D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT
                           : b.kind == ShaderBinding::Kind::kShaderResource
                               ? D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT
                               : D3D11_PS_CS_UAV_REGISTER_COUNT;
    // Also catches a binding below its base: a read-only buffer at binding 5 gives 5 - 16, which
    // wraps to 4294967285 and fails the limit.
    if (b.slot >= limit) return false;
    bindings->push_back(b);
  }
  return true;
}

}  // namespace platform
