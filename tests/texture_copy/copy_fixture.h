// Shared pieces of the copy tests: test-made textures with images, texel upload and
// read-back through a staging buffer, and one recorded copy command.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_copy.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/resources/gpu_image.h"
#include "runtime/types.h"
#include "tests/support/vk_validation.h"

namespace nx::test {

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A texture at a fresh handle with its image (NVN format, target, size, layers or
  // depth, levels).
  u64 texture(u32 width, u32 height, u32 format = 37, u32 target = 1, u32 depth = 1, u32 levels = 1);
  nvn::GpuImage& image(u64 handle);

  // Texels of one level and layer (or 3D slice range) as packed bytes; 4 bytes a texel
  // for the uncompressed formats these tests use.
  void upload(u64 handle, u32 level, u32 layer, const std::vector<u32>& texels);
  std::vector<u32> read(u64 handle, u32 level, u32 layer);

  // Replays one copy between two textures in one submission.
  void copy(u64 src, u64 dst, const nvn::CopyRegion& src_region, const nvn::CopyRegion& dst_region, u32 flags = 0,
            nvn::ViewInfo src_view = {}, nvn::ViewInfo dst_view = {});
  // The same with a raw payload of any size.
  void copy_payload(u64 src, u64 dst, const std::vector<u8>& payload);

  std::vector<u64> handles_;
  u64 next_ = 0x7400000000;
};

// A texel that names its own place.
inline u32 texel_at(u32 x, u32 y, u32 layer = 0) { return 0xFF000000u | (layer << 16) | (y << 8) | x; }
std::vector<u32> pattern(u32 width, u32 height, u32 layer = 0);

}  // namespace nx::test
