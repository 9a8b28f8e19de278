#include <gtest/gtest.h>

#include "nvn/resources/spirv_reflect.h"
#include "tests/spirv/spirv_test_util.h"

namespace nx::nvn {
namespace {

using test::fixture;

ShaderReflection reflect(const std::vector<u32>& w) {
  ShaderReflection r;
  std::string err;
  EXPECT_TRUE(reflect_spirv(w.data(), w.size(), r, &err)) << err;
  return r;
}

std::string reflect_error(const std::vector<u32>& w) {
  ShaderReflection r;
  std::string err = "unset";
  EXPECT_FALSE(reflect_spirv(w.data(), w.size(), r, &err));
  return err;
}

TEST(SpirvReflect, FragmentBindingsAndTheirNvnSources) {
  ShaderReflection r = reflect(fixture("reflect_bindings.frag"));
  EXPECT_EQ(r.stage, kStageFragment);
  EXPECT_EQ(r.entry, "main");
  EXPECT_EQ(r.local_size[0], 0u);
  EXPECT_TRUE(r.uses_support_buffer);

  struct Want {
    u32 set, binding, type;
    NvnSource source;
    s32 slot, cb_index, cb_offset, storage_index;
    u32 count;
    u8 via_tcb;
  };
  const Want wants[] = {
      {0, 0, kDescUniformBuffer, kSourceSupportBuffer, -1, -1, -1, -1, 1, 0},
      // An unnamed block below the first constant-buffer binding gets no buffer at all.
      {0, 5, kDescUniformBuffer, kSourceNone, -1, -1, -1, -1, 1, 0},
      {0, 21, kDescUniformBuffer, kSourceNone, -1, 2, -1, -1, 1, 0},
      {0, 22, kDescUniformBuffer, kSourceUniformBlock, 1, 4, -1, -1, 1, 0},
      {1, 17, kDescStorageBuffer, kSourceNone, -1, -1, -1, 3, 1, 0},
      {1, 18, kDescStorageBuffer, kSourceNone, -1, -1, -1, 2, 1, 0},
      {2, 0, kDescCombinedImageSampler, kSourceSamplerBinding, 4, 2, 0x10, -1, 1, 0},
      {2, 1, kDescCombinedImageSampler, kSourceNone, -1, 2, 9, -1, 1, 0},
      {2, 2, kDescCombinedImageSampler, kSourceHandleInUniform, 2, 5, 0x20, -1, 1, 0},
      {2, 3, kDescCombinedImageSampler, kSourceNone, -1, -1, -1, -1, 12, 0},
      {2, 4, kDescUniformTexelBuffer, kSourceSamplerBinding, 2, 2, 0xc, -1, 1, 0},
      {2, 5, kDescCombinedImageSampler, kSourceNone, -1, -1, -1, -1, 0, 0},
      {3, 0, kDescStorageImage, kSourceImageBinding, 0, 2, 0x48, -1, 1, 1},
      {3, 1, kDescStorageTexelBuffer, kSourceImageBinding, 1, 2, 0x4a, -1, 1, 0},
  };
  ASSERT_EQ(r.bindings.size(), std::size(wants));
  for (size_t i = 0; i < std::size(wants); ++i) {
    const Want& w = wants[i];
    const DescriptorBinding& b = r.bindings[i];
    SCOPED_TRACE(b.name + " at s" + std::to_string(w.set) + "b" + std::to_string(w.binding));
    EXPECT_EQ(b.set, w.set);
    EXPECT_EQ(b.binding, w.binding);
    EXPECT_EQ(b.type, w.type);
    EXPECT_EQ(b.source, w.source);
    EXPECT_EQ(b.slot, w.slot);
    EXPECT_EQ(b.cb_index, w.cb_index);
    EXPECT_EQ(b.cb_offset, w.cb_offset);
    EXPECT_EQ(b.storage_index, w.storage_index);
    EXPECT_EQ(b.count, w.count);
    EXPECT_EQ(b.via_tcb, w.via_tcb);
  }
  const DescriptorBinding* shadow = r.find(2, 2);
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(sampler_type_text(shadow->shape), "Texture2D|Array|Shadow");
  EXPECT_EQ(shadow->component_kind, kKindFloat);
  EXPECT_EQ(r.find(2, 4)->component_kind, kKindUint);
  EXPECT_EQ(r.find(2, 4)->shape.dim, 5);
  EXPECT_EQ(r.find(3, 0)->sampled, 2);
  EXPECT_EQ(r.find(3, 0)->image_format, 4u);  // Rgba8
  EXPECT_EQ(r.find(9, 9), nullptr);

  struct Io {
    s32 location, component;
    u8 kind;
    u32 components, array_count, width, locations;
  };
  const Io ins[] = {
      {0, 0, kKindFloat, 4, 1, 32, 1}, {1, 0, kKindSint, 2, 1, 32, 1},  {2, 0, kKindUint, 3, 1, 32, 1},
      {3, 0, kKindFloat, 1, 2, 32, 2}, {5, 0, kKindFloat, 4, 1, 32, 4}, {9, 0, kKindFloat, 4, 1, 64, 2},
      {11, 2, kKindFloat, 2, 1, 32, 1},
  };
  ASSERT_EQ(r.inputs.size(), std::size(ins));
  for (size_t i = 0; i < std::size(ins); ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    EXPECT_EQ(r.inputs[i].location, ins[i].location);
    EXPECT_EQ(r.inputs[i].component, ins[i].component);
    EXPECT_EQ(r.inputs[i].component_kind, ins[i].kind);
    EXPECT_EQ(r.inputs[i].components, ins[i].components);
    EXPECT_EQ(r.inputs[i].array_count, ins[i].array_count);
    EXPECT_EQ(r.inputs[i].width, ins[i].width);
    EXPECT_EQ(r.inputs[i].locations, ins[i].locations);
  }
  ASSERT_EQ(r.outputs.size(), 2u);
  EXPECT_EQ(r.outputs[1].component_kind, kKindSint);
  EXPECT_EQ(r.input_builtins, std::vector<u32>{15});  // FragCoord
  EXPECT_TRUE(r.output_builtins.empty());
}

TEST(SpirvReflect, VertexStageIoAndBuiltIns) {
  ShaderReflection r = reflect(fixture("reflect_io.vert"));
  EXPECT_EQ(r.stage, kStageVertex);
  ASSERT_EQ(r.bindings.size(), 2u);
  EXPECT_EQ(r.bindings[0].source, kSourceUniformBlock);  // vp_c5 at binding 0: its name wins
  EXPECT_EQ(r.bindings[0].slot, 2);
  EXPECT_EQ(r.bindings[1].source, kSourceDriverConstants);  // unnamed at binding 1 in a vertex stage
  EXPECT_EQ(r.bindings[1].cb_index, 0);
  ASSERT_EQ(r.inputs.size(), 3u);
  EXPECT_EQ(r.inputs[1].component_kind, kKindUint);
  EXPECT_EQ(r.inputs[2].component_kind, kKindSint);
  EXPECT_EQ(r.inputs[2].components, 2u);
  ASSERT_EQ(r.outputs.size(), 3u);
  EXPECT_EQ(r.outputs[2].array_count, 3u);
  EXPECT_EQ(r.outputs[2].locations, 3u);
  // gl_PerVertex members: Position 0, PointSize 1, ClipDistance 3, CullDistance 4.
  EXPECT_EQ(r.output_builtins, (std::vector<u32>{0, 1, 3, 4}));
  EXPECT_TRUE(r.input_builtins.empty());
}

TEST(SpirvReflect, ComputeWorkGroupAndStorageBuffers) {
  ShaderReflection r = reflect(fixture("reflect_sb_v11.comp"));
  EXPECT_EQ(r.stage, kStageCompute);
  EXPECT_EQ(r.local_size[0], 8u);
  EXPECT_EQ(r.local_size[1], 4u);
  EXPECT_EQ(r.local_size[2], 2u);
  ASSERT_EQ(r.bindings.size(), 3u);
  EXPECT_EQ(r.bindings[0].type, kDescStorageBuffer);  // StorageBuffer storage class
  EXPECT_EQ(r.bindings[0].storage_index, 0);
  EXPECT_EQ(r.bindings[1].source, kSourceUniformBlock);
  EXPECT_EQ(r.bindings[2].type, kDescStorageBuffer);
  EXPECT_EQ(r.bindings[2].storage_index, 3);  // set 1: the binding in a compute stage
  EXPECT_EQ(r.input_builtins, std::vector<u32>{28});  // GlobalInvocationId
}

// A block's declared size is where its last member ends: offsets, array strides and
// matrix strides (a row-major matrix counted by its rows); a runtime array has none.
TEST(SpirvReflect, UniformBlocksDeclareTheirSize) {
  std::vector<u32> words = fixture("reflect_block_sizes.vert");
  ShaderReflection r = reflect(words);
  ASSERT_EQ(r.bindings.size(), 4u);
  EXPECT_EQ(r.find(0, 3)->declared_size, 20u);        // vec4 at 0, float at 16
  EXPECT_EQ(r.find(0, 4)->declared_size, 112u);       // mat4 (stride 16) at 0, vec2[3] (stride 16) at 64
  EXPECT_EQ(r.find(0, 5)->declared_size, 128u + 48);  // Light[2] (stride 64), a 3-row row-major matrix
  EXPECT_EQ(r.find(1, 0)->declared_size, 0u);
  // Without their members' offsets the blocks' layout is not known.
  for (size_t i = 5; i < words.size(); i += words[i] >> 16)
    if ((words[i] & 0xFFFF) == 72 && (words[i] >> 16) >= 5 && words[i + 3] == 35) words[i + 3] = 0;
  r = reflect(words);
  for (const DescriptorBinding& b : r.bindings) EXPECT_EQ(b.declared_size, 0u) << b.name;
}

TEST(SpirvReflect, FirstEntryPointAndItsLocalSize) {
  ShaderReflection r = reflect(fixture("two_entries"));
  EXPECT_EQ(r.entry, "first");
  EXPECT_EQ(r.local_size[0], 64u);
  EXPECT_EQ(r.local_size[1], 1u);
}

TEST(SpirvReflect, Failures) {
  std::vector<u32> w = fixture("reflect_io.vert");
  EXPECT_EQ(reflect_error(std::vector<u32>(w.begin(), w.begin() + 4)), "not a SPIR-V module");
  EXPECT_EQ(reflect_error(std::vector<u32>(w.begin(), w.begin() + 5)), "no OpEntryPoint");
  std::vector<u32> bad_magic = w;
  bad_magic[0] = 0x03022307;
  EXPECT_EQ(reflect_error(bad_magic), "not a SPIR-V module");
  EXPECT_EQ(reflect_error(fixture("bad_float_ptr")), "descriptor of unexpected type");

  // A module cut inside an instruction, and a zero word count: an error, never a read
  // past the end.
  std::vector<u32> cut(w.begin(), w.begin() + 7);
  cut[5] = (40u << 16) | 17;
  EXPECT_EQ(reflect_error(cut), "truncated instruction");
  std::vector<u32> zero = w;
  zero[5] = 0;
  EXPECT_EQ(reflect_error(zero), "truncated instruction");
  ShaderReflection r;
  EXPECT_FALSE(reflect_spirv(cut.data(), cut.size(), r, nullptr));  // null error pointer
}

TEST(SpirvReflect, SamplerTypeText) {
  EXPECT_EQ(sampler_type_text({0, 0, 0, 0}), "Texture1D");
  EXPECT_EQ(sampler_type_text({3, 0, 1, 0}), "TextureCube|Array");
  EXPECT_EQ(sampler_type_text({1, 1, 1, 1}), "Texture2D|Array|Multisample|Shadow");
  EXPECT_EQ(sampler_type_text({4, 0, 0, 0}), "?");
  EXPECT_EQ(sampler_type_text({5, 0, 0, 0}), "TextureBuffer");
  EXPECT_EQ(sampler_type_text({9, 0, 0, 0}), "?");
}

}  // namespace
}  // namespace nx::nvn
