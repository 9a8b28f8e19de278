// Copies between test-made images read back as the expected texels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvn/front/nvn_copy.h"
#include "nvn/front/nvn_formats.h"
#include "tests/texture_copy/copy_fixture.h"

namespace nx::test {
namespace {

using nvn::CopyRegion;
using Copies = CopyTest;

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Expects dst (width wide) to hold want(x, y) inside the rectangle and 0 outside.
template <class Want>
void expect_rect(const std::vector<u32>& dst, u32 width, u32 x0, u32 y0, u32 w, u32 h, Want want) {
  // The row count comes from dst.size() / width, so a 256-texel buffer 16 wide is checked as 16
  // rows.
  for (u32 y = 0; y < dst.size() / width; ++y)
    for (u32 x = 0; x < width; ++x) {
      const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
      // ASSERT stops at the first wrong texel and names its position.
      ASSERT_EQ(dst[y * width + x], inside ? want(x - x0, y - y0) : 0u) << "texel " << x << "," << y;
    }
}

TEST_F(Copies, ExactCopyMovesTheRegion) {
  u64 src = texture(16, 16), dst = texture(16, 16);
  upload(src, 0, 0, pattern(16, 16));
  upload(dst, 0, 0, std::vector<u32>(256, 0));
  // The 5x4 rectangle at 2,3 in the source lands at 7,1 in the destination; every other
  // destination texel must stay 0.
  copy(src, dst, {2, 3, 0, 5, 4, 1}, {7, 1, 0, 5, 4, 1});
  expect_rect(read(dst, 0, 0), 16, 7, 1, 5, 4, [](u32 x, u32 y) { return texel_at(2 + x, 3 + y); });
  EXPECT_EQ(image(dst).rendered, 1) << "copied contents count as the GPU's";
}

TEST_F(Copies, RenderScaledImagesCopyScaledRegions) {
  u64 src = texture(64, 32), dst = texture(64, 32);
  upload(src, 0, 0, pattern(64, 32));
  upload(dst, 0, 0, std::vector<u32>(64 * 32, 0));
  image(src).scale = 1.5f;
  image(dst).scale = 1.5f;
  // x 10 width 20 at scale 1.5 starts at 15 and spans 30 texels.
  copy(src, dst, {10, 2, 0, 20, 4, 1}, {10, 2, 0, 20, 4, 1});
  // Both images are at scale 1.5, so y 2 height 4 becomes 3 and 6, just as x 10 width 20 becomes
  // 15 and 30.
  expect_rect(read(dst, 0, 0), 64, 15, 3, 30, 6, [](u32 x, u32 y) { return texel_at(15 + x, 3 + y); });
}

TEST_F(Copies, DifferentScalesBlitWithNearestTexels) {
  u64 src = texture(32, 16), dst = texture(32, 16);
  upload(src, 0, 0, pattern(32, 16));
  upload(dst, 0, 0, std::vector<u32>(32 * 16, 0));
  image(src).scale = 1.5f;  // x 2 width 4 -> 3..9; y 1 height 2 -> 2..5
  copy(src, dst, {2, 1, 0, 4, 2, 1}, {2, 1, 0, 4, 2, 1});
  // Four destination columns sample the 6 scaled source texels from 3 to 9 at centres 3.75, 5.25,
  // 6.75 and 8.25, which round down to 3, 5, 6 and 8; the two rows sample 2.75 and 4.25, which
  // give 2 and 4.
  const u32 xs[4] = {3, 5, 6, 8}, ys[2] = {2, 4};
  expect_rect(read(dst, 0, 0), 32, 2, 1, 4, 2, [&](u32 x, u32 y) { return texel_at(xs[x], ys[y]); });
}

TEST_F(Copies, MirrorFlagsBlitMirrored) {
  u64 src = texture(16, 16), dst = texture(16, 16);
  upload(src, 0, 0, pattern(16, 16));
  upload(dst, 0, 0, std::vector<u32>(256, 0));
  copy(src, dst, {4, 4, 0, 4, 2, 1}, {1, 2, 0, 4, 2, 1}, nvn::kCopyMirrorX);
  // With mirroring on X, destination column x reads source column 4 + 3 - x, so the 4-wide row is
  // reversed.
  expect_rect(read(dst, 0, 0), 16, 1, 2, 4, 2, [](u32 x, u32 y) { return texel_at(4 + 3 - x, 4 + y); });
  // The destination is cleared again so the Y-mirrored result is not mixed with the first one.
  upload(dst, 0, 0, std::vector<u32>(256, 0));
  copy(src, dst, {4, 4, 0, 4, 2, 1}, {1, 2, 0, 4, 2, 1}, nvn::kCopyMirrorY);
  expect_rect(read(dst, 0, 0), 16, 1, 2, 4, 2, [](u32 x, u32 y) { return texel_at(4 + x, 4 + 1 - y); });
}

TEST_F(Copies, SameImageLayersCopyAndOverlapsAreDroppedAndCounted) {
  u64 array = texture(8, 8, 37, 4, 2);
  upload(array, 0, 0, pattern(8, 8, 0));
  upload(array, 0, 1, std::vector<u32>(64, 0));
  const u64 copies = nvn::same_image_copies(), overlaps = nvn::same_image_overlaps();
  // Layer 0 to layer 1 of the same image does not overlap, so the copy is carried out and counted.
  copy(array, array, {0, 0, 0, 8, 8, 1}, {0, 0, 1, 8, 8, 1});
  EXPECT_EQ(read(array, 0, 1), pattern(8, 8, 0));
  // read() was the last step to transition the image, which leaves it in TRANSFER_SRC layout.
  EXPECT_EQ(image(array).layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL) << "read back since";

  // Within layer 0, the 4x4 block at 0,0 and the one at 2,2 overlap, so the copy is counted and
  // dropped: copies rises by 2 in all and overlaps by 1.
  copy(array, array, {0, 0, 0, 4, 4, 1}, {2, 2, 0, 4, 4, 1});
  EXPECT_EQ(read(array, 0, 0), pattern(8, 8, 0)) << "an overlapping copy is dropped";
  EXPECT_EQ(nvn::same_image_copies(), copies + 2);
  EXPECT_EQ(nvn::same_image_overlaps(), overlaps + 1);
  EXPECT_NE(run_log().find("copies within one image (1 overlapping, dropped)"), std::string::npos);
  EXPECT_NE(run_log().find(" (overlapping)"), std::string::npos);
}

TEST_F(Copies, CompressedBlitsAreRefusedAndLoggedFiveTimes) {
  ASSERT_EQ(nvn::vk_format(65), 131u);  // BC1
  u64 src = texture(16, 16, 65), dst = texture(32, 32, 65);
  // Seven identical refused copies produce only five log lines.
  for (int i = 0; i < 7; ++i) copy(src, dst, {0, 0, 0, 16, 16, 1}, {0, 0, 0, 32, 32, 1});
  EXPECT_EQ(count_of(run_log(), "not replayed (formats 131 -> 131, 16x16 -> 32x32)"), 5u);
  EXPECT_EQ(image(dst).rendered, 0);
  // Part of a block cannot be copied; whole blocks copy exactly.
  u64 other = texture(32, 32, 65);
  // The source offset 2,4 is not a multiple of BC1's 4x4 block, so nothing is copied; the offset
  // 4,4 in the next copy is block-aligned.
  copy(src, other, {2, 4, 0, 8, 8, 1}, {16, 8, 0, 8, 8, 1});
  EXPECT_EQ(image(other).rendered, 0);
  copy(src, other, {4, 4, 0, 8, 8, 1}, {16, 8, 0, 8, 8, 1});
  EXPECT_EQ(image(other).rendered, 1);
}

TEST_F(Copies, VolumesCopyTheirSlices) {
  // Both textures are 4x4 volumes with 4 slices, so uploading layer 0 takes all 64 texels at once.
  u64 src = texture(4, 4, 37, 2, 4), dst = texture(4, 4, 37, 2, 4);
  std::vector<u32> volume;
  for (u32 z = 0; z < 4; ++z) {
    std::vector<u32> slice = pattern(4, 4, z);
    volume.insert(volume.end(), slice.begin(), slice.end());
  }
  upload(src, 0, 0, volume);
  upload(dst, 0, 0, std::vector<u32>(64, 0));
  // Source slices 1 and 2 land in destination slices 2 and 3, so texels 16..47 of the volume
  // become texels 32..63 of want.
  copy(src, dst, {0, 0, 1, 4, 4, 2}, {0, 0, 2, 4, 4, 2});
  std::vector<u32> want(64, 0);
  std::copy(volume.begin() + 16, volume.begin() + 48, want.begin() + 32);
  EXPECT_EQ(read(dst, 0, 0), want);
}

TEST_F(Copies, NullRegionsCopyOneTexelAtTheOrigin) {
  u64 src = texture(4, 4), dst = texture(4, 4);
  upload(src, 0, 0, pattern(4, 4));
  upload(dst, 0, 0, std::vector<u32>(16, 0));
  copy(src, dst, {}, {});
  expect_rect(read(dst, 0, 0), 4, 0, 0, 1, 1, [](u32 x, u32 y) { return texel_at(x, y); });
}

TEST_F(Copies, LevelsAndLayersBeyondTheImageUseTheLastOnes) {
  // The destination has 3 levels and 3 layers, and its level 2 is 4x4. Base level 7 and
  // destination z 5 both lie past the image, so the copy is expected in level 2, layer 2, even
  // with a depth of 0.
  u64 src = texture(4, 4), dst = texture(16, 16, 37, 4, 3, 3);
  upload(src, 0, 0, pattern(4, 4));
  upload(dst, 2, 2, std::vector<u32>(16, 0));
  nvn::ViewInfo dst_view;
  dst_view.base_level = 7;
  dst_view.base_layer = 2;
  copy(src, dst, {0, 0, 0, 4, 4, 1}, {0, 0, 5, 4, 4, 0}, 0, {}, dst_view);
  EXPECT_EQ(read(dst, 2, 2), pattern(4, 4));
}

TEST_F(Copies, RegionsAreCutToTheirLevelAndEmptyOnesSkipped) {
  u64 src = texture(16, 16), dst = texture(16, 16);
  upload(src, 0, 0, pattern(16, 16));
  upload(dst, 0, 0, std::vector<u32>(256, 0));
  // x 12 with width 8 reaches past the 16-wide source, so only 4 columns are copied.
  copy(src, dst, {12, 0, 0, 8, 2, 1}, {0, 0, 0, 8, 2, 1});
  expect_rect(read(dst, 0, 0), 16, 0, 0, 4, 2, [](u32 x, u32 y) { return texel_at(12 + x, y); });
  // Both this copy, starting past the right edge, and the next, ending before x 0, are empty and
  // leave the destination unchanged.
  copy(src, dst, {40, 0, 0, 8, 2, 1}, {0, 4, 0, 8, 2, 1});
  copy(src, dst, {-20, 0, 0, 8, 2, 1}, {0, 4, 0, 8, 2, 1});
  expect_rect(read(dst, 0, 0), 16, 0, 0, 4, 2, [](u32 x, u32 y) { return texel_at(12 + x, y); });
  // A scaled blit reaching past both images.
  image(src).scale = 2.0f;
  // There is no expectation here; the copy only has to pass TearDown's check for validation
  // errors.
  copy(src, dst, {6, 6, 0, 8, 8, 1}, {10, 10, 0, 8, 8, 1});
}

TEST_F(Copies, BlitsBetweenIntegerAndNormalisedFormatsAreRefused) {
  ASSERT_EQ(nvn::vk_format(39), u32(VK_FORMAT_R8G8B8A8_UINT));
  u64 unorm = texture(16, 16), uint = texture(16, 16, 39);
  upload(unorm, 0, 0, pattern(16, 16));
  upload(uint, 0, 0, std::vector<u32>(256, 0));
  // The copy is refused, so the destination stays all zero and is not marked rendered.
  copy(unorm, uint, {0, 0, 0, 4, 4, 1}, {0, 0, 0, 8, 8, 1});
  EXPECT_EQ(read(uint, 0, 0), std::vector<u32>(256, 0));
  EXPECT_EQ(image(uint).rendered, 0);
  // Integer images blit with NEAREST even when the copy asks for linear filtering.
  u64 other = texture(16, 16, 39);
  upload(uint, 0, 0, pattern(16, 16));
  upload(other, 0, 0, std::vector<u32>(256, 0));
  // A 2x2 source scaled onto 4x4 with nearest texels fills each 2x2 destination block from a
  // single source texel, x / 2 and y / 2.
  copy(uint, other, {0, 0, 0, 2, 2, 1}, {0, 0, 0, 4, 4, 1}, nvn::kCopyLinear);
  expect_rect(read(other, 0, 0), 16, 0, 0, 4, 4, [](u32 x, u32 y) { return texel_at(x / 2, y / 2); });
}

TEST_F(Copies, PayloadsOfAnotherSizeDoNothing) {
  u64 src = texture(4, 4), dst = texture(4, 4);
  // A 99-byte payload, an empty one and a destination not made by texture() all leave dst
  // unrendered.
  copy_payload(src, dst, std::vector<u8>(99, 0));
  copy_payload(src, dst, {});
  copy_payload(src, 0x12345000, std::vector<u8>(100, 0));
  EXPECT_EQ(image(dst).rendered, 0);
}

using CopySwitches = CopyTest;

TEST_F(CopySwitches, NoCopySkipsEveryCopy) {
  u64 src = texture(4, 4), dst = texture(4, 4);
  upload(src, 0, 0, pattern(4, 4));
  upload(dst, 0, 0, std::vector<u32>(16, 0));
  copy(src, dst, {0, 0, 0, 4, 4, 1}, {0, 0, 0, 4, 4, 1});
  // An exact 4x4 copy is expected to leave the destination all zero.
  EXPECT_EQ(read(dst, 0, 0), std::vector<u32>(16, 0));
}

TEST_F(CopySwitches, NoSameImageSkipsCopiesWithinOneImage) {
  u64 array = texture(4, 4, 37, 4, 2), other = texture(4, 4);
  upload(array, 0, 0, pattern(4, 4));
  upload(array, 0, 1, std::vector<u32>(16, 0));
  copy(array, array, {0, 0, 0, 4, 4, 1}, {0, 0, 1, 4, 4, 1});
  EXPECT_EQ(read(array, 0, 1), std::vector<u32>(16, 0));
  // The copy within the image is skipped and not counted, but the copy to another image below
  // still runs.
  EXPECT_EQ(nvn::same_image_copies(), 0u);
  copy(array, other, {0, 0, 0, 4, 4, 1}, {0, 0, 0, 4, 4, 1});
  EXPECT_EQ(read(other, 0, 0), pattern(4, 4));
}

TEST_F(CopySwitches, TraceCubesLogsCopiesIntoCubeViews) {
  u64 src = texture(8, 8), cube = texture(8, 8, 37, 8);
  copy(src, cube, {0, 0, 0, 8, 8, 1}, {0, 0, 3, 8, 8, 1});
  copy(src, src, {0, 0, 0, 2, 2, 1}, {4, 4, 0, 2, 2, 1});
  const std::string log = run_log();
  // The handles are the first and second texture() results; only the copy into the cube texture
  // logs, and the 2x2 copy within src adds no line.
  EXPECT_NE(log.find("cubes: copy 7400000100 -> 7400000200 level 0 layer 3+1 (z 3 depth 1 view layer 0) 8x8"),
            std::string::npos)
      << log;
  EXPECT_EQ(count_of(log, "cubes: copy"), 1u);
}

}  // namespace
}  // namespace nx::test
