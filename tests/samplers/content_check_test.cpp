// The CPU-write check on texture memory and its hash.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture_check.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "tests/samplers/sampler_fixture.h"

namespace nx::nvn {
namespace {

TEST(ContentHash, CoversWholeWordsOnly) {
  EXPECT_EQ(hash_memory(nullptr, 0), 0x9E3779B97F4A7C09ull);
  std::vector<u8> bytes(96);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = u8(i * 7 + 1);
  // 31 bytes: the first three words, from the short-input seed.
  const u64 h31 = hash_memory(bytes.data(), 31);
  EXPECT_EQ(h31, hash_memory(bytes.data(), 24));
  EXPECT_NE(h31, hash_memory(bytes.data(), 16));
  bytes[30] ^= 0xFF;
  EXPECT_EQ(hash_memory(bytes.data(), 31), h31) << "trailing bytes are not hashed";
  // Every word of a block matters, and lanes do not commute.
  const u64 h64 = hash_memory(bytes.data(), 64);
  for (int word = 0; word < 8; ++word) {
    std::vector<u8> changed = bytes;
    changed[word * 8 + 3] ^= 1;
    EXPECT_NE(hash_memory(changed.data(), 64), h64) << "word " << word;
  }
  std::vector<u8> swapped = bytes;
  std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 8);
  EXPECT_NE(hash_memory(swapped.data(), 64), h64);
  // A tail word after the blocks.
  EXPECT_NE(hash_memory(bytes.data(), 72), h64);
}

class ContentCheckTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    test::sampler_device_up();
    data.assign(64 * 64 * 4, 0x40);
  }
  void TearDown() override {
    test::expect_no_validation_messages();
    std::unique_lock<ObjectsLock> hold(objects_lock());
    objects().erase(handle);
    objects().erase(kPool);
  }
  static constexpr u64 kPool = 0x1000;
  Texture& make(u32 stride, u64 size, u32 format = 37) { return make_in(data.data(), data.size(), stride, size, format); }
  // A texture at the start of a pool of pool_size bytes at memory.
  Texture& make_in(u8* memory, u64 pool_size, u32 stride, u64 size, u32 format = 37) {
    MemoryPool& pool = nvn::make<MemoryPool>(kPool);
    pool.memory = reinterpret_cast<u64>(memory);
    pool.size = pool_size;
    Texture& t = nvn::make<Texture>(handle);
    t.target = 1;
    t.format = format;
    t.levels = 1;
    t.width = 64;
    t.height = 64;
    t.depth = 1;
    t.stride = stride;
    t.data = memory;
    t.pool = kPool;
    t.storage_size = size;
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    EXPECT_NE(image_of(handle), nullptr) << test::run_log();
    return t;
  }
  void at_frame(u64 frame) { g_frame.store(frame); }
  u64 handle = 0x7300000000;
  std::vector<u8> data;
};

using ContentChecks = ContentCheckTexture;

TEST_F(ContentChecks, GuestWritesAreNoticedAtTheNextAllowedCheck) {
  Texture& t = make(256, data.size());
  at_frame(100);
  check_linear_content(t);
  EXPECT_EQ(t.stale.load(), 0) << "the first check only records the hash";
  EXPECT_NE(t.content_hash, 0u);
  const u64 first = t.content_hash;

  data[1000] = 0x41;
  at_frame(101);
  check_linear_content(t);
  EXPECT_EQ(t.content_hash, first) << "one check every fourth present when unwatched";
  EXPECT_EQ(t.stale.load(), 0);
  at_frame(103);
  check_linear_content(t);
  EXPECT_EQ(t.stale.load(), 0);
  at_frame(104);
  check_linear_content(t);
  EXPECT_EQ(t.stale.load(), 1);
  EXPECT_NE(t.content_hash, first);

  // Unchanged bytes leave it alone (the image side clears the flag).
  t.stale.store(0);
  at_frame(108);
  check_linear_content(t);
  EXPECT_EQ(t.stale.load(), 0);
}

TEST_F(ContentChecks, LargeTexturesFallBackToHashingAndRenderedOnesAreSkipped) {
  data.assign(2u << 20, 7);
  Texture& t = make(1024, data.size());
  at_frame(200);
  check_linear_content(t);
  EXPECT_EQ(t.write_watched, 0) << "this host has no write watch";
  data[5] = 8;
  at_frame(204);
  check_linear_content(t);
  EXPECT_EQ(t.stale.load(), 1);

  t.stale.store(0);
  t.image.load()->rendered = 1;
  data[6] = 9;
  at_frame(300);
  check_linear_content(t);
  EXPECT_EQ(t.stale.load(), 0) << "content the GPU produced is never checked";
}

TEST_F(ContentChecks, BlockLinearTexturesAreNotCheckedByDefault) {
  Texture& t = make(0, 4096);
  at_frame(400);
  check_linear_content(t);
  EXPECT_EQ(t.content_hash, 0u);
}

// A storage size past the end of the pool hashes only what the pool holds: the bytes
// after it are an inaccessible page here, and the pool's own bytes still count.
TEST_F(ContentChecks, StorageSizesPastThePoolHashOnlyThePool) {
  constexpr u64 kBase = 0x7480000000, kSize = 0x10000;
  static const bool reserved = plat::reserve(kBase, 2 * kSize) && plat::commit(kBase, kSize);
  ASSERT_TRUE(reserved);
  u8* memory = reinterpret_cast<u8*>(kBase);
  for (u64 storage : {kSize + 1, u64(1) << 40, ~u64(0)}) {
    SCOPED_TRACE(storage);
    Texture& t = make_in(memory, kSize, 256, storage);
    at_frame(700);
    check_linear_content(t);
    EXPECT_NE(t.content_hash, 0u);
    memory[kSize - 8] ^= 1;
    at_frame(704);
    check_linear_content(t);
    EXPECT_EQ(t.stale.load(), 1);
  }
}

using HashSmall = ContentCheckTexture;

TEST_F(HashSmall, SmallBlockLinearTexturesAreCheckedAndLogged) {
  Texture& t = make(0, 4096);
  at_frame(500);
  check_linear_content(t);
  EXPECT_NE(t.content_hash, 0u);
  data[17] ^= 1;
  at_frame(504);
  check_linear_content(t);
  EXPECT_EQ(t.stale.load(), 1);
  EXPECT_NE(test::run_log().find("nvn: block-linear texture 64x64 f25 (4096 bytes) changed by the CPU"),
            std::string::npos);

  Texture& big = make(0, 8192);
  at_frame(600);
  check_linear_content(big);
  EXPECT_EQ(big.content_hash, 0u) << "above NX_HASH_SMALL";
}

}  // namespace
}  // namespace nx::nvn
