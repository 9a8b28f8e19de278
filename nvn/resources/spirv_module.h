// The word-level model of a SPIR-V module shared by reflection and the rewrite passes.
#pragma once
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn::spv {

constexpr u32 kMagic = 0x07230203;
constexpr u64 kHeaderWords = 5;

// One decoded instruction: where it starts, its opcode and its word count.
struct Inst {
  u64 index;
  u32 opcode;
  u32 count;
};

// Decodes every instruction from word 5. False on a zero word count or an instruction
// running past the end (the caller then declines); fewer than 5 words is false too.
bool decode(const u32* words, u64 count, std::vector<Inst>& out);
inline bool decode(const std::vector<u32>& words, std::vector<Inst>& out) {
  return decode(words.data(), words.size(), out);
}

// A literal string packed four bytes per word, lowest byte first, ending at the first
// zero byte or after `max_words` words.
std::string literal_string(const u32* words, u64 max_words);

// Number of words a literal string starting at `words` occupies (through the word that
// holds its zero byte), bounded by `max_words`.
u64 literal_words(const u32* words, u64 max_words);

inline u32 op_word(u32 count, u32 opcode) { return (count << 16) | (opcode & 0xFFFF); }

// Appends one instruction built from its operand words.
inline void emit(std::vector<u32>& out, u32 opcode, std::initializer_list<u32> operands) {
  out.push_back(op_word(u32(operands.size() + 1), opcode));
  out.insert(out.end(), operands.begin(), operands.end());
}

// Opcodes, storage classes and decorations the back end reads.
enum Op : u32 {
  OpName = 5,
  OpMemberName = 6,
  OpExtension = 10,
  OpExtInstImport = 11,
  OpExtInst = 12,
  OpEntryPoint = 15,
  OpExecutionMode = 16,
  OpCapability = 17,
  OpTypeVoid = 19,
  OpTypeBool = 20,
  OpTypeInt = 21,
  OpTypeFloat = 22,
  OpTypeVector = 23,
  OpTypeMatrix = 24,
  OpTypeImage = 25,
  OpTypeSampler = 26,
  OpTypeSampledImage = 27,
  OpTypeArray = 28,
  OpTypeRuntimeArray = 29,
  OpTypeStruct = 30,
  OpTypePointer = 32,
  OpTypeFunction = 33,
  OpConstant = 43,
  OpConstantComposite = 44,
  OpConstantNull = 46,
  OpFunction = 54,
  OpFunctionParameter = 55,
  OpFunctionEnd = 56,
  OpFunctionCall = 57,
  OpVariable = 59,
  OpLoad = 61,
  OpStore = 62,
  OpCopyMemory = 63,
  OpAccessChain = 65,
  OpInBoundsAccessChain = 66,
  OpPtrAccessChain = 67,
  OpDecorate = 71,
  OpMemberDecorate = 72,
  OpCompositeExtract = 81,
  OpCompositeInsert = 82,
  OpCopyObject = 83,
  OpSampledImage = 86,
  OpImageSampleImplicitLod = 87,
  OpImageSampleExplicitLod = 88,
  OpImageSampleDrefImplicitLod = 89,
  OpImageSampleDrefExplicitLod = 90,
  OpImageSampleProjImplicitLod = 91,
  OpImageSampleProjExplicitLod = 92,
  OpImageSampleProjDrefImplicitLod = 93,
  OpImageSampleProjDrefExplicitLod = 94,
  OpImageFetch = 95,
  OpImageGather = 96,
  OpImageDrefGather = 97,
  OpImage = 100,
  OpBitcast = 124,
  OpFAdd = 129,
  OpFMul = 133,
  OpAtomicStore = 228,
  OpAtomicExchange = 229,
  OpAtomicXor = 242,
  OpLabel = 248,
  OpReturn = 253,
  OpImageSparseSampleDrefImplicitLod = 307,
  OpImageSparseSampleDrefExplicitLod = 308,
  OpImageSparseSampleProjDrefImplicitLod = 311,
  OpImageSparseSampleProjDrefExplicitLod = 312,
  OpImageSparseDrefGather = 315,
  OpBeginInvocationInterlockEXT = 5364,
  OpEndInvocationInterlockEXT = 5365,
  OpAtomicFMinEXT = 5614,
  OpAtomicFMaxEXT = 5615,
  OpAtomicFAddEXT = 6035,
};

enum StorageClass : u32 {
  kUniformConstant = 0,
  kInput = 1,
  kUniform = 2,
  kOutput = 3,
  kWorkgroup = 4,
  kPrivate = 6,
  kFunction = 7,
  kStorageBuffer = 12,
};

enum Decoration : u32 {
  kBlock = 2,
  kBufferBlock = 3,
  kRowMajor = 4,
  kColMajor = 5,
  kArrayStride = 6,
  kMatrixStride = 7,
  kBuiltIn = 11,
  kLocation = 30,
  kComponent = 31,
  kBinding = 33,
  kDescriptorSet = 34,
  kOffset = 35,
};

}  // namespace nx::nvn::spv
