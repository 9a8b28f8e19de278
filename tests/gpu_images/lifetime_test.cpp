// Image lifetime on Mesa's CPU device: the reuse cache, the grave by submit serial, the
// memory statistics and the memory-pressure entry points.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "services/display_settings.h"
#include "tests/gpu_images/image_fixture.h"

namespace nx::nvn {
namespace {

using test::make_texture;

// Reuse counts as on unless NX_IMAGE_REUSE is set and starts with '0'; unset or empty both mean
// on.
bool reuse_on() {
  auto v = plat::env("NX_IMAGE_REUSE");
  return !(v && !v->empty() && (*v)[0] == '0');
}

class Lifetime : public ::testing::Test {
 protected:
  // Each test starts with an empty cache and grave: trimming moves parked images to the grave, and
  // freeing every serial empties it.
  void SetUp() override {
    test::device_up();
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    trim_reusable_image_cache();
    free_retired_images(~0ull);
  }
  std::vector<u8> storage = std::vector<u8>(1 << 16);
};

TEST_F(Lifetime, RemadeRenderTargetTakesItsImageBack) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  // A shared target comes back through the live map while its parked image lives.
  const u64 h = 0x7600000000;
  make_texture(h, storage.data(), 128, 64);
  GpuImage* image = image_of(h);
  ASSERT_NE(image, nullptr);
  // Marking the image rendered is what makes its release park it in the reuse cache; the sampled
  // test below shows an unrendered image going straight to the grave.
  image->rendered = 1;
  const VkImage shared_image = image->image;
  test::drop_texture(h);
  // Parking happens whatever NX_IMAGE_REUSE says; the variable only decides whether the cache
  // hands the image back.
  EXPECT_EQ(reusable_image_bytes(), image->memory_size) << "parked, even with reuse off";
  make_texture(h, storage.data(), 128, 64);
  ASSERT_NE(image_of(h), nullptr);
  // The same key finds the parked image through the live map, so the remade texture gets the very
  // same VkImage.
  EXPECT_EQ(image_of(h)->image, shared_image);
  test::drop_texture(h);
  trim_reusable_image_cache();
  free_retired_images(~0ull);

  // An alpha-only target is never shared: only the cache gives it back.
  auto alpha_target = [&] {
    Texture& t = make_texture(h, storage.data(), 128, 64);
    t.format = 1;
    t.view_swizzle.store(0x02010101);
  };
  alpha_target();
  image = image_of(h);
  ASSERT_NE(image, nullptr);
  image->rendered = 1;
  const VkImage vk_image = image->image;
  test::drop_texture(h);
  // Counted after the drop, so only the remake's Vulkan calls are measured.
  const u64 calls = test::g_create_image_calls;
  alpha_target();
  GpuImage* again = image_of(h);
  ASSERT_NE(again, nullptr);
  // With reuse on the cache returns the parked image without a create call and empties; with it
  // off a new image is made.
  if (reuse_on()) {
    EXPECT_EQ(again, image);
    EXPECT_EQ(again->image, vk_image);
    EXPECT_EQ(test::g_create_image_calls, calls) << "no Vulkan call";
    EXPECT_EQ(reusable_image_bytes(), 0u);
  } else {
    EXPECT_NE(again, image);
    EXPECT_EQ(test::g_create_image_calls, calls + 1);
  }
  test::drop_texture(h);
  trim_reusable_image_cache();
  free_retired_images(~0ull);
}

// A parked target is taken back only at the render scale it was made for: after the
// internal resolution changes, the remade target gets an image of the new size.
TEST_F(Lifetime, ParkedTargetComesBackOnlyAtItsRenderScale) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  std::vector<u8> pixels(1280 * 720 * 4);
  const u64 h = 0x7600100000;
  auto target = [&]() -> Texture& {
    Texture& t = make_texture(h, pixels.data(), 1280, 720);
    t.format = 1;  // alpha-only: never shared, so only the cache can give it back
    t.view_swizzle.store(0x02010101);
    t.render_target.store(1);
    return t;
  };
  target();
  GpuImage* image = image_of(h);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 1280u);
  image->rendered = 1;
  test::drop_texture(h);
  set_internal_resolution_preset(4);  // 2560 wide: bound 16:9 targets take the scene scale
  // target() remakes the texture before the scale is asked for, so the scale is the one the new
  // lookup uses.
  const float scale = render_scale_for(target());
  ASSERT_NE(scale, 1.0f);
  GpuImage* again = image_of(h);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->scale, scale);
  // The guest 1280 times the scale, rounded to nearest by the added half.
  EXPECT_EQ(again->width, u32(1280 * scale + 0.5f));
  set_internal_resolution_preset(0);
  test::drop_texture(h);
  trim_reusable_image_cache();
  free_retired_images(~0ull);
}

TEST_F(Lifetime, SampledImageWaitsInTheGraveForItsSerial) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u64 h = 0x7700000000;
  make_texture(h, storage.data(), 64, 64);
  GpuImage* image = image_of(h);
  ASSERT_NE(image, nullptr);
  const u64 before = gpu_image_memory_stats().frees;
  // The serial of the submission now being recorded; the dropped image is buried under it.
  const u64 serial = frame_recording_serial();
  test::drop_texture(h);
  EXPECT_EQ(reusable_image_bytes(), 0u);
  EXPECT_EQ(grave_image_count(), 1u);
  const u64 destroyed = test::g_destroy_image_calls;
  // A serial one below the burial frees nothing; the burial serial itself destroys the image and
  // counts one free.
  free_retired_images(serial - 1);
  EXPECT_EQ(test::g_destroy_image_calls, destroyed) << "still in use by the submission being recorded";
  EXPECT_EQ(grave_image_count(), 1u);
  free_retired_images(serial);
  EXPECT_EQ(test::g_destroy_image_calls, destroyed + 1);
  EXPECT_EQ(grave_image_count(), 0u);
  EXPECT_EQ(gpu_image_memory_stats().frees, before + 1);
}

TEST_F(Lifetime, SharedImageOutlivesOneTexture) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u64 a = 0x7800000000, b = 0x7800000100;
  make_texture(a, storage.data(), 32, 32);
  make_texture(b, storage.data(), 32, 32);
  GpuImage* image = image_of(a);
  ASSERT_EQ(image_of(b), image);
  const u64 destroyed = test::g_destroy_image_calls;
  // Dropping one of two sharing textures leaves a holder, so even freeing every serial must not
  // destroy the image.
  test::drop_texture(a);
  free_retired_images(~0ull);
  EXPECT_EQ(test::g_destroy_image_calls, destroyed) << "the other texture still holds it";
  EXPECT_NE(image->image, nullptr);
  test::drop_texture(b);
  free_retired_images(~0ull);
  EXPECT_EQ(test::g_destroy_image_calls, destroyed + 1);
}

TEST_F(Lifetime, CacheAgesOutKeepsOnePerKeyAndTrims) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u64 a = 0x7900000000, b = 0x7900000100;
  make_texture(a, storage.data(), 64, 64);
  make_texture(b, storage.data(), 64, 64);
  GpuImage* first = image_of(a);
  ASSERT_NE(first, nullptr);
  first->rendered = 1;
  ASSERT_EQ(image_of(b), first);
  // Both textures release under one key: the second replaces the first in the cache.
  test::drop_texture(a);
  EXPECT_EQ(reusable_image_bytes(), first->memory_size);
  test::drop_texture(b);
  EXPECT_EQ(reusable_image_bytes(), first->memory_size);
  EXPECT_EQ(grave_image_count(), 1u);

  // Each free_retired_images(0) ages the cache by one tick: after kReuseTicks calls the image is
  // still parked, and the next call moves it to the grave.
  for (u64 tick = 0; tick < kReuseTicks; ++tick) free_retired_images(0);
  EXPECT_GT(reusable_image_bytes(), 0u) << "still reusable after 8 ticks";
  free_retired_images(0);
  EXPECT_EQ(reusable_image_bytes(), 0u) << "aged out into the grave";
  free_retired_images(~0ull);

  make_texture(a, storage.data(), 64, 64);
  GpuImage* second = image_of(a);
  ASSERT_NE(second, nullptr);
  second->rendered = 1;
  const u64 size = second->memory_size;
  test::drop_texture(a);
  // Trim returns the bytes it moved out of the cache, here the one parked image, which then waits
  // in the grave.
  EXPECT_EQ(trim_reusable_image_cache(), size);
  EXPECT_EQ(reusable_image_bytes(), 0u);
  EXPECT_EQ(grave_image_count(), 1u);
  free_retired_images(~0ull);
  EXPECT_EQ(grave_image_count(), 0u);
}

TEST_F(Lifetime, CacheIsBoundedToItsBytesOldestFirst) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  // Three rendered 100 MiB targets released one tick apart: the third evicts the first.
  std::vector<u8> three(3);
  const u64 base = 0x7b80000000;
  u64 size = 0;
  for (u64 i = 0; i < 3; ++i) {
    // 5120x5120x4 bytes is 100 MiB; each texture sits on its own storage byte, so none share and
    // each parks separately.
    make_texture(base + i * 0x100, three.data() + i, 5120, 5120);
    GpuImage* image = image_of(base + i * 0x100);
    ASSERT_NE(image, nullptr);
    image->rendered = 1;
    size = image->memory_size;
  }
  for (u64 i = 0; i < 3; ++i) {
    test::drop_texture(base + i * 0x100);
    free_retired_images(~0ull);
  }
  // The cache keeps only two of these: releasing the third evicted the oldest, which freeing every
  // serial then destroyed.
  EXPECT_EQ(reusable_image_bytes(), 2 * size);
  EXPECT_EQ(grave_image_count(), 0u);
  make_texture(base, three.data(), 5120, 5120);
  make_texture(base + 0x100, three.data() + 1, 5120, 5120);
  const u64 calls = test::g_create_image_calls;
  // The second target is looked up first so the counter separates a cache hit, with no call, from
  // the evicted first, which needs one.
  ASSERT_NE(image_of(base + 0x100), nullptr);
  EXPECT_EQ(test::g_create_image_calls, calls) << "the second is still cached";
  ASSERT_NE(image_of(base), nullptr);
  EXPECT_EQ(test::g_create_image_calls, calls + 1) << "the first was evicted and freed";
  for (u64 i = 0; i < 2; ++i) test::drop_texture(base + i * 0x100);
  trim_reusable_image_cache();
  free_retired_images(~0ull);
}

TEST_F(Lifetime, StatisticsAndReclaim) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const ImageMemoryStats before = gpu_image_memory_stats();
  const u64 h = 0x7a00000000;
  make_texture(h, storage.data(), 256, 256);
  GpuImage* image = image_of(h);
  ASSERT_NE(image, nullptr);
  image->rendered = 1;
  const u64 size = image->memory_size;
  ImageMemoryStats s = gpu_image_memory_stats();
  EXPECT_EQ(s.live_bytes, before.live_bytes + size);
  EXPECT_EQ(s.live_count, before.live_count + 1);
  EXPECT_EQ(s.allocations, before.allocations + 1);
  EXPECT_GE(s.peak_bytes, s.live_bytes);
  test::drop_texture(h);
  // Reclaim frees parked images at once instead of through the grave, returning their bytes and
  // logging the pressure reason checked below.
  EXPECT_EQ(reclaim_reusable_images_now(), size);
  s = gpu_image_memory_stats();
  EXPECT_EQ(s.live_bytes, before.live_bytes);
  EXPECT_EQ(s.frees, before.frees + 1);
  EXPECT_NE(test::run_log().find("immediately on VRAM pressure"), std::string::npos);
}

TEST_F(Lifetime, StagingBuffersFreedBySerial) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  // One MiB of staging; writing its first byte uses the host pointer before freeing every serial
  // releases the buffer.
  Upload up = staging_upload(1 << 20);
  ASSERT_NE(up.buffer, nullptr);
  up.host[0] = 1;
  free_retired_images(~0ull);
}

// The memory guard trims on its own thread while the recording thread re-makes a
// target: every image is parked, taken back or buried exactly once.
TEST_F(Lifetime, TrimOnAnotherThreadWhileATargetIsRemade) {
  // Taken before the guard thread starts, so the final totals compare against a state without its
  // trims.
  const ImageMemoryStats before = gpu_image_memory_stats();
  std::atomic<bool> done{false};
  // Trims in a loop until done is set, running alongside the locked remake loop below.
  std::thread guard([&] {
    while (!done.load()) trim_reusable_image_cache();
  });
  {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    const u64 h = 0x7c00000000;
    for (int i = 0; i < 1000; ++i) {
      Texture& t = make_texture(h, storage.data(), 64, 64);
      // Alpha-only, so never shared: each released image is either taken back by the next remake
      // or trimmed into the grave first.
      t.format = 1;
      t.view_swizzle.store(0x02010101);
      GpuImage* image = image_of(h);
      ASSERT_NE(image, nullptr);
      image->rendered = 1;
      test::drop_texture(h);
      free_retired_images(~0ull);
    }
  }
  done = true;
  guard.join();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  trim_reusable_image_cache();
  free_retired_images(~0ull);
  EXPECT_EQ(reusable_image_bytes(), 0u);
  EXPECT_EQ(grave_image_count(), 0u);
  const ImageMemoryStats after = gpu_image_memory_stats();
  EXPECT_EQ(after.live_count, before.live_count);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  // Every allocation made during the race was matched by exactly one free.
  EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
}

}  // namespace
}  // namespace nx::nvn
