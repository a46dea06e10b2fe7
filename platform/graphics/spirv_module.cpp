/*
 * Turns a SPIR-V word stream into tables that can be searched. Instructions cuts it into offset,
 * opcode and length, and ReadResources walks that list once to collect decorations, pointer types
 * and variables. IdOperands runs the SPIRV-Tools parser instead, because telling ids from literals
 * takes the full grammar. Offsets count words from the start of the module, header included, so
 * the results can be matched with each other.
 */
#include "platform/graphics/spirv_module.h"

#include <spirv-tools/libspirv.h>

namespace platform::spirv {

std::vector<Instruction> Instructions(std::span<const uint32_t> spirv) {
  std::vector<Instruction> out;
  // The header is five words, so the first instruction starts at word 5.
  if (spirv.size() < 5 || spirv[0] != kSpirvMagic) return out;
  for (size_t i = 5; i < spirv.size();) {
    const uint32_t count = spirv[i] >> 16;
    // A zero length would loop forever, and one past the end would let readers overrun the module.
    // Either discards the instructions found so far.
    if (count == 0 || i + count > spirv.size()) return {};
    // The low half is the opcode and the high half the length: 0x0004003B is opcode 59,
    // OpVariable, in 4 words.
    out.push_back({i, spirv[i] & 0xFFFF, count});
    i += count;
  }
  return out;
}

std::map<size_t, std::vector<uint32_t>> IdOperands(std::span<const uint32_t> spirv) {
  struct Walk {
    const uint32_t* base;
    std::map<size_t, std::vector<uint32_t>> ids;
  } walk{spirv.data(), {}};
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
  const auto onInstruction = [](void* user, const spv_parsed_instruction_t* in) -> spv_result_t {
    auto* w = static_cast<Walk*>(user);
    // Creates an entry even for an instruction without ids, so an absent offset means it was not
    // parsed.
    auto& positions = w->ids[static_cast<size_t>(in->words - w->base)];
    for (uint16_t i = 0; i < in->num_operands; ++i) {
      const spv_parsed_operand_t& op = in->operands[i];
      switch (op.type) {
        case SPV_OPERAND_TYPE_ID:
        case SPV_OPERAND_TYPE_TYPE_ID:
        case SPV_OPERAND_TYPE_RESULT_ID:
        case SPV_OPERAND_TYPE_MEMORY_SEMANTICS_ID:
        case SPV_OPERAND_TYPE_SCOPE_ID:
          // Relative to the instruction's first word, so it indexes the same w[] that callers form
          // from the offset.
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
  // Parsing may stop midway; clearing makes an empty map the sign of failure.
  if (r != SPV_SUCCESS) walk.ids.clear();
  return walk.ids;
}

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
      // SPIR-V declares a pointer type before the variables that use it, so one pass finds the
      // pointee already stored.
      info.pointeeType[w[2]] = pointerTarget[w[1]];
    }
  }
  return info;
}

}  // namespace platform::spirv
