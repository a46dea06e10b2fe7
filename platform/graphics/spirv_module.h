// The parts of a SPIR-V module that reflection and specialisation read:
// its instructions, the word positions that hold ids, and its resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace platform::spirv {

// SPIR-V opcodes and enumerants the layer reads.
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
  kOpAtomicLoad = 227,
  kOpAtomicStore = 228,
  kOpAtomicExchange = 229,  // the read-modify-writes run from here
  kOpAtomicXor = 242,       // to here
  kOpAtomicFlagTestAndSet = 318,
  kOpAtomicFlagClear = 319,
  kOpAtomicFMinEXT = 5614,
  kOpAtomicFMaxEXT = 5615,
  kOpAtomicFAddEXT = 6035,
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

// An atomic that returns the value it found: result type, result, pointer.
inline bool AtomicWithResult(uint32_t op) {
  return op == kOpAtomicLoad || (op >= kOpAtomicExchange && op <= kOpAtomicXor) ||
         op == kOpAtomicFlagTestAndSet || op == kOpAtomicFMinEXT || op == kOpAtomicFMaxEXT ||
         op == kOpAtomicFAddEXT;
}
// An atomic that only writes, through the pointer in its first operand.
inline bool AtomicWrite(uint32_t op) { return op == kOpAtomicStore || op == kOpAtomicFlagClear; }

struct Instruction {
  size_t offset;
  uint32_t opcode;
  uint32_t count;
};

// Every instruction after the header; none for a module that is malformed.
std::vector<Instruction> Instructions(std::span<const uint32_t> spirv);

// For each instruction, by its offset, the word positions that hold ids:
// literals (enumerants, widths, constant values) never count as uses.
std::map<size_t, std::vector<uint32_t>> IdOperands(std::span<const uint32_t> spirv);

struct ResourceInfo {
  std::map<uint32_t, uint32_t> binding;       // variable -> binding
  std::map<uint32_t, uint32_t> pointeeType;   // variable -> struct type
  std::map<uint32_t, uint32_t> storageClass;  // variable -> class
  std::set<uint32_t> blocks;                  // struct types decorated Block
  std::set<uint32_t> bufferBlocks;            // ... BufferBlock
  std::set<uint32_t> readOnlyStructs;         // structs with a NonWritable member
};

ResourceInfo ReadResources(std::span<const uint32_t> spirv, const std::vector<Instruction>& ins);

}  // namespace platform::spirv
