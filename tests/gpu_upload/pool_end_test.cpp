// Textures the guest describes as larger than what their memory pool holds, made through
// the guest's own calls over a pool that ends right before an inaccessible page: the
// upload reads only the pool's bytes, and the texels past them come out zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/resources/image_contents.h"
#include "tests/gpu_upload/upload_fixture.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/support/vk_validation.h"

namespace nx::nvn {
namespace {

using nvn_test::nvn_call;

// The pool is 8192 bytes, the size quoted in the log line checked at the end.
constexpr u64 kPool = 0x2000;

// Reads back level 0 after ensure_contents has uploaded the texture.
std::vector<u8> uploaded(u64 handle, u64 bytes) {
  return test::read_back([&](VkCommandBuffer cb) { return ensure_contents(cb, handle); }, 0, bytes);
}

TEST(Upload, TexturesPastTheirPoolReadWhatItHoldsThenZeros) {
  test::upload_device_up();
  // The pool's memory ends right before an inaccessible page, so any read past its 8192 bytes
  // would fault rather than pass unnoticed.
  u8* memory = nvn_test::before_guard(kPool);
  std::mt19937 rng(5);
  // OR-ing with 1 makes every pool byte odd and so nonzero, which keeps pool bytes distinct from
  // the zero padding expected past the end.
  for (u64 k = 0; k < kPool; ++k) memory[k] = u8(rng() | 1);
  const u64 pool_builder = nvn_test::guest_block(64), pool = nvn_test::guest_block(64);
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {pool_builder});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {pool_builder, reinterpret_cast<u64>(memory), kPool});
  ASSERT_EQ(nvn_call("nvnMemoryPoolInitialize", {pool, pool_builder}), 1u);

  struct Case {
    const char* name;
    u32 format, width, height, levels, stride;
    u64 offset;
  };
  // Offsets 0x1000 and 0x1800 leave 4096 and 2048 bytes in the pool, and offset kPool leaves none.
  // In the pitch-linear case, for example, rows with (y + 1) x 256 <= 2048 are rows 0 to 7, which
  // read pool bytes, and rows 8 to 31 are zero.
  const Case cases[] = {
      {"block-linear, two levels", 37, 64, 64, 2, 0, 0x1000},
      {"pitch-linear", 37, 64, 32, 1, 256, 0x1800},
      {"ASTC 4x4, untiled then decoded", 121, 128, 128, 1, 0, 0x1000},
      {"at the pool's end", 37, 16, 16, 1, 0, kPool},
  };
  u64 twin_handle = 0x8E00000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const u64 builder = nvn_test::guest_block(128), texture = nvn_test::guest_block(256);
    nvn_call("nvnTextureBuilderSetDefaults", {builder});
    nvn_call("nvnTextureBuilderSetTarget", {builder, 1});
    nvn_call("nvnTextureBuilderSetFormat", {builder, c.format});
    nvn_call("nvnTextureBuilderSetSize2D", {builder, c.width, c.height});
    nvn_call("nvnTextureBuilderSetLevels", {builder, c.levels});
    nvn_call("nvnTextureBuilderSetStride", {builder, c.stride});
    nvn_call("nvnTextureBuilderSetStorage", {builder, pool, c.offset});
    ASSERT_EQ(nvn_call("nvnTextureInitialize", {texture, builder}), 1u);
    const Texture* t = get<Texture>(texture);
    ASSERT_NE(t, nullptr);
    // The bytes from the texture's offset to the end of the pool. This is 0 in the last case.
    const u64 held = kPool - c.offset;
    ASSERT_GT(t->storage_size, held) << "the texture runs past its pool";
    EXPECT_EQ(nvn_call("nvnTextureGetStorageSize", {texture}), t->storage_size) << "the guest keeps its size";
    // The texture has a data pointer exactly when some pool bytes lie at and after its offset.
    EXPECT_EQ(t->data == nullptr, held == 0) << "no data at the pool's end";

    // The same texture by hand over the pool's bytes followed by zeros.
    std::vector<u8> padded(t->storage_size, 0);
    std::memcpy(padded.data(), memory + c.offset, held);
    Texture& twin = test::make_texture(twin_handle += 0x100, padded.data(), c.width, c.height);
    twin.format = t->format;
    twin.levels = t->levels;
    twin.stride = t->stride;
    twin.storage_size = t->storage_size;
    twin.block_height = t->block_height;
    std::memcpy(twin.swizzle, t->swizzle, 4);

    // The lock is taken in each iteration and released at its end, including on continue.
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    const u64 bytes = u64(c.width) * c.height * 4;  // every case's image is four bytes a texel
    const std::vector<u8> got = uploaded(texture, bytes);
    ASSERT_EQ(got.size(), bytes);
    if (held == 0) {
      EXPECT_EQ(got, std::vector<u8>(bytes, 0)) << "drawn as a texture without data";
      continue;
    }
    EXPECT_EQ(got, uploaded(twin_handle, bytes));
    test::drop_texture(twin_handle);
    if (c.stride) {
      for (u32 y = 0; y < c.height; ++y) {
        SCOPED_TRACE(y);
        const std::vector<u8> row(got.begin() + y * c.width * 4, got.begin() + (y + 1) * c.width * 4);
        if ((y + 1) * c.stride <= held)
          EXPECT_EQ(row, std::vector<u8>(memory + c.offset + y * c.stride, memory + c.offset + y * c.stride + row.size()));
        else
          EXPECT_EQ(row, std::vector<u8>(row.size(), 0));
      }
    }
  }
  const std::string log = test::run_log();
  // The 4096 read comes from the cases at offset 0x1000, which hold 8192 - 4096 bytes of the pool.
  EXPECT_NE(log.find("run past its pool of 8192: 4096 read, the rest as zeros"), std::string::npos) << log;
}

}  // namespace
}  // namespace nx::nvn
