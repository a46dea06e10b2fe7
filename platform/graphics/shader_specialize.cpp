// Modules with unbound buffers folded away, so that a dispatch with a slot
// left empty runs the kernel it names and no stand-in for the missing data.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <spirv-tools/optimizer.hpp>
#include <tuple>

#include "platform/graphics/hlsl_compiler.h"
#include "platform/graphics/spirv_module.h"

namespace platform {

using namespace spirv;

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

  // Every use of those pointers must be a load, a store, an atomic, a
  // length, a chain or a debug name.
  std::vector<std::pair<uint32_t, uint32_t>> loads;  // type, result
  std::set<size_t> dropped;
  size_t firstFunction = spirv.size();
  const auto idOperands = IdOperands(spirv);
  if (idOperands.empty()) return {};
  for (const Instruction& in : ins) {
    const uint32_t* w = &spirv[in.offset];
    if (in.opcode == kOpFunction && firstFunction == spirv.size()) firstFunction = in.offset;
    // An atomic on a missing buffer finds zero there and changes nothing.
    const bool reads = in.opcode == kOpLoad || in.opcode == kOpArrayLength || AtomicWithResult(in.opcode);
    if (reads && in.count >= 4 && pointers.count(w[3])) {
      loads.emplace_back(w[1], w[2]);
      dropped.insert(in.offset);
      continue;
    }
    if ((in.opcode == kOpStore || AtomicWrite(in.opcode)) && in.count >= 3 && pointers.count(w[1])) {
      if (in.opcode == kOpStore && pointers.count(w[2])) return {};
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
  // The module was validated as it came in, and what is folded here keeps
  // it valid (the byte-code tests judge that): validating again would be
  // half the cost of a first launch.
  spvtools::OptimizerOptions options;
  options.set_run_validator(false);
  std::vector<uint32_t> optimized;
  if (optimizer.Run(out.data(), out.size(), &optimized, options)) return optimized;
  return out;
}

}  // namespace platform
