// What one translated SPIR-V module declares: stage, entry point, descriptor bindings with
// the NVN meaning of each, and the stage's inputs and outputs.
#pragma once
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

enum ShaderStage : u8 { kStageOther = 0, kStageVertex = 1, kStageFragment = 2, kStageCompute = 3 };

// Where a binding's data comes from.
enum NvnSource : u8 {
  kSourceNone = 0,
  kSourceSupportBuffer = 1,
  kSourceDriverConstants = 2,  // c0
  kSourceConstantData = 3,     // c1
  kSourceUniformBlock = 4,     // cN, N >= 3
  kSourceStorageBuffer = 5,
  kSourceUniformAsStorage = 6,
  kSourceSamplerBinding = 7,
  kSourceImageBinding = 8,
  kSourceHandleInUniform = 9,
};

// How the shader declares an image: SPIR-V Dim, and the Depth, Arrayed and MS operands.
struct ImageShape {
  u8 dim = 0;
  u8 depth = 0;
  u8 arrayed = 0;
  u8 multisampled = 0;
};

// VkDescriptorType values used here.
enum : u32 {
  kDescSampler = 0,
  kDescCombinedImageSampler = 1,
  kDescSampledImage = 2,
  kDescStorageImage = 3,
  kDescUniformTexelBuffer = 4,
  kDescStorageTexelBuffer = 5,
  kDescUniformBuffer = 6,
  kDescStorageBuffer = 7,
};

struct DescriptorBinding {
  u32 set = 0;
  u32 binding = 0;
  u32 type = kDescUniformBuffer;  // VkDescriptorType
  u32 count = 1;                  // 0 for a runtime array
  std::string name;
  ImageShape shape;
  u8 sampled = 0;
  u32 image_format = 0;
  u8 component_kind = 0;
  NvnSource source = kSourceNone;
  s32 slot = -1;
  s32 cb_index = -1;
  s32 cb_offset = -1;  // in 32-bit words
  s32 storage_index = -1;
  s32 sb_address_offset = -1;  // bytes into c0
  u8 via_tcb = 0;
  // Uniform and storage blocks: the bytes the block's members reach, from their Offset,
  // ArrayStride and MatrixStride decorations; 0 when a member's layout is not declared.
  u32 declared_size = 0;
};

// Component kinds of inputs, outputs and image sampled types.
enum : u8 { kKindOther = 0, kKindFloat = 1, kKindSint = 2, kKindUint = 3, kKindBool = 4 };

struct ShaderIo {
  s32 location = 0;
  s32 component = 0;
  u8 component_kind = 0;
  u32 components = 1;
  u32 array_count = 1;
  u32 width = 0;      // bits of one component (0 when unknown)
  u32 locations = 1;  // interface locations the whole variable takes
};

struct ShaderReflection {
  ShaderStage stage = kStageOther;
  std::string entry;
  u32 local_size[3] = {0, 0, 0};
  std::vector<DescriptorBinding> bindings;
  std::vector<ShaderIo> inputs;
  std::vector<ShaderIo> outputs;
  std::vector<u32> input_builtins;
  std::vector<u32> output_builtins;
  bool uses_support_buffer = false;

  const DescriptorBinding* find(u32 set, u32 binding) const;
};

bool reflect_spirv(const u32* words, u64 word_count, ShaderReflection& out, std::string* error);

std::string sampler_type_text(const ImageShape& shape);

// The handle rule shared by names and texture/image records: a location in cb `index`
// (negative: the handle constant buffer c2) at word `offset`.
void set_handle_location(DescriptorBinding& b, s32 index, s32 offset);

}  // namespace nx::nvn
