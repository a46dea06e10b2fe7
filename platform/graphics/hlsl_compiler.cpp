#include "platform/graphics/hlsl_compiler.h"

#include <shaderc/shaderc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <set>
#include <spirv-tools/libspirv.h>
#include <spirv-tools/optimizer.hpp>
#include <string>

#include "platform/graphics/com_object.h"

namespace platform {

namespace {

class Blob final : public ComObject<ID3D10Blob> {
 public:
  Blob(const void* data, size_t size) : bytes_(size) {
    if (size > 0) std::memcpy(bytes_.data(), data, size);
  }
  void* GetBufferPointer() override { return bytes_.data(); }
  size_t GetBufferSize() override { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

// SPIR-V opcodes and enumerants this file reads.
enum : uint32_t {
  kOpEntryPoint = 15,
  kOpExecutionMode = 16,
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpTypeStruct = 30,
  kOpConstantTrue = 41,
  kOpConstantFalse = 42,
  kOpConstant = 43,
  kOpUGreaterThan = 172,
  kOpUGreaterThanEqual = 174,
  kOpULessThan = 176,
  kOpULessThanEqual = 178,
  kOpTypePointer = 32,
  kOpConstantNull = 46,
  kOpFunction = 54,
  kOpVariable = 59,
  kOpLoad = 61,
  kOpStore = 62,
  kOpArrayLength = 68,
  kOpAccessChain = 65,
  kOpInBoundsAccessChain = 66,
  kOpDecorate = 71,
  kOpCopyObject = 83,
  kOpName = 5,
  kOpMemberName = 6,
  kDecorationBlock = 2,
  kDecorationBufferBlock = 3,
  kDecorationNonWritable = 24,
  kDecorationBinding = 33,
  kDecorationDescriptorSet = 34,
  kOpMemberDecorate = 72,
  kStorageUniform = 2,
  kStorageStorageBuffer = 12,
  kExecutionModelGLCompute = 5,
  kSpirvMagic = 0x07230203,
};

struct Instruction {
  size_t offset;
  uint32_t opcode;
  uint32_t count;
};

std::vector<Instruction> Instructions(std::span<const uint32_t> spirv) {
  std::vector<Instruction> out;
  if (spirv.size() < 5 || spirv[0] != kSpirvMagic) return out;
  for (size_t i = 5; i < spirv.size();) {
    const uint32_t count = spirv[i] >> 16;
    if (count == 0 || i + count > spirv.size()) return {};
    out.push_back({i, spirv[i] & 0xFFFF, count});
    i += count;
  }
  return out;
}

// For each instruction, by its offset, the word positions that hold ids:
// literals (enumerants, widths, constant values) never count as uses.
std::map<size_t, std::vector<uint32_t>> IdOperands(std::span<const uint32_t> spirv) {
  struct Walk {
    const uint32_t* base;
    std::map<size_t, std::vector<uint32_t>> ids;
  } walk{spirv.data(), {}};
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
  const auto onInstruction = [](void* user, const spv_parsed_instruction_t* in) -> spv_result_t {
    auto* w = static_cast<Walk*>(user);
    auto& positions = w->ids[static_cast<size_t>(in->words - w->base)];
    for (uint16_t i = 0; i < in->num_operands; ++i) {
      const spv_parsed_operand_t& op = in->operands[i];
      switch (op.type) {
        case SPV_OPERAND_TYPE_ID:
        case SPV_OPERAND_TYPE_TYPE_ID:
        case SPV_OPERAND_TYPE_RESULT_ID:
        case SPV_OPERAND_TYPE_MEMORY_SEMANTICS_ID:
        case SPV_OPERAND_TYPE_SCOPE_ID:
          positions.push_back(op.offset);
          break;
        default:
          break;
      }
    }
    return SPV_SUCCESS;
  };
  const spv_result_t r =
      spvBinaryParse(context, &walk, spirv.data(), spirv.size(), nullptr, onInstruction, nullptr);
  spvContextDestroy(context);
  if (r != SPV_SUCCESS) walk.ids.clear();
  return walk.ids;
}

struct ResourceInfo {
  std::map<uint32_t, uint32_t> binding;       // variable -> binding
  std::map<uint32_t, uint32_t> pointeeType;   // variable -> struct type
  std::map<uint32_t, uint32_t> storageClass;  // variable -> class
  std::set<uint32_t> blocks;                  // struct types decorated Block
  std::set<uint32_t> bufferBlocks;            // ... BufferBlock
  std::set<uint32_t> readOnlyStructs;         // structs with a NonWritable member
};

ResourceInfo ReadResources(std::span<const uint32_t> spirv, const std::vector<Instruction>& ins) {
  ResourceInfo info;
  std::map<uint32_t, uint32_t> pointerTarget;  // pointer type -> pointee
  for (const Instruction& in : ins) {
    const uint32_t* w = &spirv[in.offset];
    if (in.opcode == kOpDecorate && in.count >= 3) {
      if (w[2] == kDecorationBinding && in.count >= 4) info.binding[w[1]] = w[3];
      if (w[2] == kDecorationBlock) info.blocks.insert(w[1]);
      if (w[2] == kDecorationBufferBlock) info.bufferBlocks.insert(w[1]);
    } else if (in.opcode == kOpMemberDecorate && in.count >= 4 && w[3] == kDecorationNonWritable) {
      info.readOnlyStructs.insert(w[1]);
    } else if (in.opcode == kOpTypePointer && in.count >= 4) {
      pointerTarget[w[1]] = w[3];
    } else if (in.opcode == kOpVariable && in.count >= 4) {
      info.storageClass[w[2]] = w[3];
      info.pointeeType[w[2]] = pointerTarget[w[1]];
    }
  }
  return info;
}

}  // namespace

ID3D10Blob* MakeBlob(const void* data, size_t size) { return new Blob(data, size); }

HlslCompileResult CompileHlsl(std::string_view source, const char* fileName,
                              const char* entryPoint, const char* profile) {
  HlslCompileResult result;
  const std::string_view p(profile);
  if (!(p == "cs_4_0" || p == "cs_4_1" || p == "cs_5_0")) {
    result.messages = "error: unsupported profile '" + std::string(p) + "'\n";
    return result;
  }
  shaderc_compiler_t compiler = shaderc_compiler_initialize();
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  if (compiler == nullptr || options == nullptr) {
    result.messages = "error: the shader compiler could not start\n";
    if (options) shaderc_compile_options_release(options);
    if (compiler) shaderc_compiler_release(compiler);
    return result;
  }
  shaderc_compile_options_set_source_language(options, shaderc_source_language_hlsl);
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan,
                                         shaderc_env_version_vulkan_1_1);
  shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_performance);
  shaderc_compile_options_set_auto_bind_uniforms(options, true);
  shaderc_compile_options_set_hlsl_io_mapping(options, true);
  shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_buffer,
                                           kConstantBufferBindingBase);
  shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_texture,
                                           kShaderResourceBindingBase);
  shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_unordered_access_view,
                                           kUnorderedAccessBindingBase);
  shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_storage_buffer,
                                           kUnorderedAccessBindingBase);
  const std::string text(source);
  const char* name = (fileName != nullptr && *fileName != '\0') ? fileName : "memory";
  shaderc_compilation_result_t r = shaderc_compile_into_spv(
      compiler, text.data(), text.size(), shaderc_compute_shader, name, entryPoint, options);
  if (r != nullptr) {
    if (const char* msg = shaderc_result_get_error_message(r)) result.messages = msg;
    if (shaderc_result_get_compilation_status(r) == shaderc_compilation_status_success) {
      const size_t bytes = shaderc_result_get_length(r);
      result.spirv.resize(bytes / 4);
      std::memcpy(result.spirv.data(), shaderc_result_get_bytes(r), result.spirv.size() * 4);
      result.ok = !result.spirv.empty();
    }
    shaderc_result_release(r);
  } else {
    result.messages = "error: the shader compiler failed\n";
  }
  shaderc_compile_options_release(options);
  shaderc_compiler_release(compiler);
  return result;
}

bool ReflectComputeShader(std::span<const uint32_t> spirv, std::vector<ShaderBinding>* bindings) {
  const auto ins = Instructions(spirv);
  bool compute = false;
  for (const Instruction& in : ins) {
    if (in.opcode == kOpEntryPoint && spirv[in.offset + 1] == kExecutionModelGLCompute) compute = true;
  }
  if (!compute) return false;
  const ResourceInfo info = ReadResources(spirv, ins);
  bindings->clear();
  for (const auto& [var, binding] : info.binding) {
    const auto cls = info.storageClass.find(var);
    if (cls == info.storageClass.end()) continue;
    const uint32_t type = info.pointeeType.at(var);
    ShaderBinding b{};
    b.binding = binding;
    if (cls->second == kStorageUniform && info.blocks.count(type)) {
      b.kind = ShaderBinding::Kind::kConstantBuffer;
      b.slot = binding - kConstantBufferBindingBase;
    } else if ((cls->second == kStorageUniform && info.bufferBlocks.count(type)) ||
               cls->second == kStorageStorageBuffer) {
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
    if (b.slot >= limit) return false;
    bindings->push_back(b);
  }
  return true;
}

std::vector<uint32_t> SpecializeUnboundConstantBuffers(std::span<const uint32_t> spirv,
                                                       uint32_t unboundSlots) {
  std::vector<uint32_t> bindings;
  for (uint32_t slot = 0; slot < 32; ++slot) {
    if (unboundSlots & (1u << slot)) bindings.push_back(kConstantBufferBindingBase + slot);
  }
  return SpecializeUnboundBindings(spirv, bindings);
}

std::vector<uint32_t> SpecializeUnboundBindings(std::span<const uint32_t> spirv,
                                                std::span<const uint32_t> unboundBindings) {
  const auto ins = Instructions(spirv);
  if (ins.empty()) return {};
  const ResourceInfo info = ReadResources(spirv, ins);

  // Pointers into the unbound buffers: the variables and every access chain
  // or copy derived from them.
  std::set<uint32_t> pointers;
  for (const auto& [var, binding] : info.binding) {
    const auto cls = info.storageClass.find(var);
    if (cls == info.storageClass.end()) continue;
    if (cls->second != kStorageUniform && cls->second != kStorageStorageBuffer) continue;
    if (std::find(unboundBindings.begin(), unboundBindings.end(), binding) != unboundBindings.end()) {
      pointers.insert(var);
    }
  }
  if (pointers.empty()) return {spirv.begin(), spirv.end()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Instruction& in : ins) {
      const uint32_t* w = &spirv[in.offset];
      const bool chain = in.opcode == kOpAccessChain || in.opcode == kOpInBoundsAccessChain ||
                         in.opcode == kOpCopyObject;
      if (chain && in.count >= 4 && pointers.count(w[3]) && !pointers.count(w[2])) {
        pointers.insert(w[2]);
        grew = true;
      }
    }
  }

  // Every use of those pointers must be a load, a store, a length, a chain
  // or a debug name.
  std::vector<std::pair<uint32_t, uint32_t>> loads;  // type, result
  std::set<size_t> dropped;
  size_t firstFunction = spirv.size();
  const auto idOperands = IdOperands(spirv);
  if (idOperands.empty()) return {};
  for (const Instruction& in : ins) {
    const uint32_t* w = &spirv[in.offset];
    if (in.opcode == kOpFunction && firstFunction == spirv.size()) firstFunction = in.offset;
    if ((in.opcode == kOpLoad || in.opcode == kOpArrayLength) && in.count >= 4 && pointers.count(w[3])) {
      loads.emplace_back(w[1], w[2]);
      dropped.insert(in.offset);
      continue;
    }
    if (in.opcode == kOpStore && in.count >= 3 && pointers.count(w[1])) {
      if (pointers.count(w[2])) return {};
      dropped.insert(in.offset);
      continue;
    }
    const bool chain = in.opcode == kOpAccessChain || in.opcode == kOpInBoundsAccessChain ||
                       in.opcode == kOpCopyObject;
    const bool annotation = in.opcode == kOpName || in.opcode == kOpMemberName ||
                            in.opcode == kOpDecorate || in.opcode == kOpMemberDecorate ||
                            in.opcode == kOpEntryPoint || in.opcode == kOpVariable;
    if (chain || annotation) continue;
    const auto ids = idOperands.find(in.offset);
    if (ids == idOperands.end()) return {};
    for (uint32_t k : ids->second) {
      if (pointers.count(w[k])) return {};  // passed on some other way
    }
  }

  // Scalars become plain zero constants, which the folding passes know.
  std::set<uint32_t> scalarTypes;
  std::set<uint32_t> zeros;
  for (const Instruction& in : ins) {
    const uint32_t* w = &spirv[in.offset];
    if ((in.opcode == kOpTypeInt || in.opcode == kOpTypeFloat) && w[2] == 32) scalarTypes.insert(w[1]);
    if (in.opcode == kOpConstant && in.count == 4 && w[3] == 0) zeros.insert(w[2]);
  }
  for (const auto& [type, result] : loads) {
    if (scalarTypes.count(type)) zeros.insert(result);
  }

  // An unsigned value is never below zero: `x >= 0` and `0 <= x` hold,
  // `x < 0` and `0 > x` do not. The optimiser leaves these alone.
  std::vector<std::tuple<uint32_t, uint32_t, bool>> folded;  // type, result, value
  for (const Instruction& in : ins) {
    const uint32_t* w = &spirv[in.offset];
    if (in.count != 5 || dropped.count(in.offset)) continue;
    std::optional<bool> value;
    if (in.opcode == kOpUGreaterThanEqual && zeros.count(w[4])) value = true;
    if (in.opcode == kOpULessThan && zeros.count(w[4])) value = false;
    if (in.opcode == kOpULessThanEqual && zeros.count(w[3])) value = true;
    if (in.opcode == kOpUGreaterThan && zeros.count(w[3])) value = false;
    if (value) {
      folded.emplace_back(w[1], w[2], *value);
      dropped.insert(in.offset);
    }
  }

  std::vector<uint32_t> out(spirv.begin(), spirv.begin() + 5);
  for (const Instruction& in : ins) {
    if (in.offset == firstFunction) {
      for (const auto& [type, result] : loads) {
        if (scalarTypes.count(type)) {
          out.insert(out.end(), {(4u << 16) | kOpConstant, type, result, 0u});
        } else {
          out.insert(out.end(), {(3u << 16) | kOpConstantNull, type, result});
        }
      }
      for (const auto& [type, result, value] : folded) {
        out.insert(out.end(), {(3u << 16) | (value ? kOpConstantTrue : kOpConstantFalse), type, result});
      }
    }
    if (!dropped.count(in.offset)) {
      out.insert(out.end(), spirv.begin() + static_cast<std::ptrdiff_t>(in.offset),
                 spirv.begin() + static_cast<std::ptrdiff_t>(in.offset + in.count));
    }
  }

  spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_1);
  optimizer.RegisterPerformancePasses();
  std::vector<uint32_t> optimized;
  if (optimizer.Run(out.data(), out.size(), &optimized)) return optimized;
  return out;
}

}  // namespace platform
