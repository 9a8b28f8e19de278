// Switch variants of image making: the refreshed scene target and the shadow-map alias.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_image.h"
#include "services/display_settings.h"
#include "tests/gpu_images/image_fixture.h"

namespace nx::nvn {
namespace {

using test::make_texture;

// A GpuImage stays cached per handle while the internal resolution preset is unchanged. Changing
// the preset makes image_of build a new image at the new scene scale for the same texture, and
// later calls return that new image.
TEST(Refresh, ScaledSceneTargetIsRemadeWhenItsScaleChanges) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  // Room for 64 x 36 texels at up to eight bytes each, so the format chosen below fits in the
  // buffer.
  std::vector<u8> storage(64 * 36 * 8);
  const u64 h = 0x8000000000;
  Texture& t = make_texture(h, storage.data(), 64, 36);
  // The format and flags are set before the first image_of call, because the GpuImage is built
  // lazily by that call and takes them from the Texture.
  t.format = 63;
  t.flags = 8;
  GpuImage* first = image_of(h);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->scale, 1.0f);
  // With the scale unchanged, a second lookup returns the cached pointer and does not rebuild the
  // image.
  EXPECT_EQ(image_of(h), first);
  set_internal_resolution_preset(4);  // 2560 wide: the scene scale becomes 4/3
  GpuImage* second = image_of(h);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_FLOAT_EQ(second->scale, 2560.0f / 1920.0f);
  // 64 x 2560 / 1920 = 85.33, and the fraction is dropped to give 85. 36 x 4 / 3 is exactly 48.
  EXPECT_EQ(second->width, 85u);
  EXPECT_EQ(second->height, 48u);
  EXPECT_EQ(image_of(h), second);
  EXPECT_NE(test::run_log().find("nvn/vk: refresh scaled scene RT 8000000000 pool 1000 offset 0 64x36 scale 1.000 -> "
                                 "1.333"),
            std::string::npos)
      << test::run_log();
  // The preset is process-wide, so it is put back to 0 so that later tests start at scale 1.
  set_internal_resolution_preset(0);
  test::drop_texture(h);
  // This frees every retired image, including the first one that was replaced when the scale
  // changed.
  free_retired_images(~0ull);
}

// The older and newer textures share the default pool, and their byte ranges overlap. The third
// texture is in pool 0x2000 and has no data. The lookup gives a rendered overlapping image with a
// higher pass serial, and otherwise gives the image passed in.
TEST(Shadow, OverlappingNewerMapIsSampledInstead) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  std::vector<u8> storage(2);
  const u64 older = 0x8100000000, newer = 0x8100000100, other_pool = 0x8100000200;
  // 2048 x 2048 x 2 = 8,388,608 bytes, so the newer texture at offset 0x1000 starts well inside
  // the older one's range.
  const u64 size = 2048ull * 2048 * 2;
  for (u64 h : {older, newer, other_pool}) {
    Texture& t = make_texture(h, storage.data() + (h == older ? 0 : 1), 2048, 2048);
    t.format = 50;
    t.storage_size = size;
    t.offset = h == older ? 0 : 0x1000;
    if (h == other_pool) {
      t.pool = 0x2000;
      t.data = nullptr;
    }
  }
  GpuImage* a = image_of(older);
  GpuImage* b = image_of(newer);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  // Both are marked rendered. The serials 3 and 7 then decide which of the two overlaps is newer.
  a->rendered = b->rendered = 1;
  a->pass_serial = 3;
  b->pass_serial = 7;
  EXPECT_EQ(latest_overlapping_shadow_image(older, a), b);
  EXPECT_EQ(latest_overlapping_shadow_image(newer, b), b) << "the newest keeps its own";
  // Lowering the newer image's serial to 2, below the older one's 3, means the older image no
  // longer has a newer overlap.
  b->pass_serial = 2;
  EXPECT_EQ(latest_overlapping_shadow_image(older, a), a) << "an older overlap is not taken";
  EXPECT_EQ(latest_overlapping_shadow_image(other_pool, image_of(other_pool)), image_of(other_pool));
  // The redirect is logged with the source texture and offset, the offset of the image taken
  // instead, and that image's serial.
  EXPECT_NE(test::run_log().find("shadow-map alias redirect frame 0 texture 8100000000 offset 0 -> rendered offset "
                                 "1000 serial 7"),
            std::string::npos)
      << test::run_log();
  for (u64 h : {older, newer, other_pool}) test::drop_texture(h);
  free_retired_images(~0ull);
}

}  // namespace
}  // namespace nx::nvn
