// Memory pools, buffers, textures and texture-pool slots made by the synthetic game
// through its own lookup and driver, as the game makes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/nvn_texture_pool.h"
#include "nvn/resources/gpu_image.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "tests/nvn_front/nvn_guest_fixture.h"

namespace nvn = nx::nvn;
using nx::u32;
using nx::u64;

namespace {

using nvn_test::nvn_call;

// Drives the game's builder in the order defaults, storage, flags, initialize. A failed initialize
// only records a failure, so the pool address is returned either way.
u64 make_pool(u64 memory, u64 size, u32 flags = 0) {
  u64 builder = nvn_test::guest_block(64), pool = nvn_test::guest_block(64);
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, memory, size});
  nvn_call("nvnMemoryPoolBuilderSetFlags", {builder, flags});
  EXPECT_EQ(nvn_call("nvnMemoryPoolInitialize", {pool, builder}), 1u);
  return pool;
}

// No SetDefaults call here: the builder block is used as guest_block hands it out. The Buffers
// test passes a pool address that was never initialised to see what such a buffer answers.
u64 make_buffer(u64 pool, u64 offset, u64 size) {
  u64 builder = nvn_test::guest_block(64), buffer = nvn_test::guest_block(64);
  nvn_call("nvnBufferBuilderSetStorage", {builder, pool, offset, size});
  EXPECT_EQ(nvn_call("nvnBufferInitialize", {buffer, builder}), 1u);
  return buffer;
}

// The defaults describe a 16 x 16 texture of format 37 and target 1 with no pool storage. A
// negative first swizzle entry means no swizzle call, and a zero packaged means no packaged-layout
// call.
struct TextureDesc {
  u32 format = 37, width = 16, height = 16;
  u64 pool = 0, offset = 0;
  u64 packaged = 0;
  int swizzle[4] = {-1, -1, -1, -1};
  u32 target = 1;
};

// The size and storage calls come after the target and format calls. Storage is set even when pool
// is 0, so a texture can be made with no memory behind it.
u64 builder_for(const TextureDesc& d) {
  u64 builder = nvn_test::guest_block(128);
  nvn_call("nvnTextureBuilderSetDefaults", {builder});
  nvn_call("nvnTextureBuilderSetTarget", {builder, d.target});
  nvn_call("nvnTextureBuilderSetFormat", {builder, d.format});
  nvn_call("nvnTextureBuilderSetSize2D", {builder, d.width, d.height});
  nvn_call("nvnTextureBuilderSetStorage", {builder, d.pool, d.offset});
  if (d.packaged) nvn_call("nvnTextureBuilderSetPackagedTextureLayout", {builder, d.packaged});
  // Only the first entry decides. The other three are passed as given, so a caller must fill all
  // four.
  if (d.swizzle[0] >= 0)
    nvn_call("nvnTextureBuilderSetSwizzle",
             {builder, u64(d.swizzle[0]), u64(d.swizzle[1]), u64(d.swizzle[2]), u64(d.swizzle[3])});
  return builder;
}

void init_texture(u64 texture, const TextureDesc& d) {
  EXPECT_EQ(nvn_call("nvnTextureInitialize", {texture, builder_for(d)}), 1u);
}

u64 make_texture(const TextureDesc& d) {
  u64 texture = nvn_test::guest_block(256);
  init_texture(texture, d);
  return texture;
}

// The swizzle is set only when exactly four components are given. With an empty list, make_view(0,
// 0, 0) is the view the registration test calls a view of zeros.
u64 make_view(u32 base_level, u32 levels, u32 format, std::initializer_list<u64> swizzle = {}) {
  u64 view = nvn_test::guest_block(64);
  nvn_call("nvnTextureViewSetDefaults", {view});
  nvn_call("nvnTextureViewSetLevels", {view, base_level, levels});
  nvn_call("nvnTextureViewSetFormat", {view, format});
  if (swizzle.size() == 4) {
    auto s = swizzle.begin();
    nvn_call("nvnTextureViewSetSwizzle", {view, s[0], s[1], s[2], s[3]});
  }
  return view;
}

}  // namespace

// GPU ranges are never handed out twice in a process: addresses count from the first
// pool a test makes (0x100000000 in a process of its own).
TEST(MemoryPools, WorkedGpuAddressesGapAndGetters) {
  // The four pools share one host block, but each gets a GPU range of its own.
  u64 memory = nvn_test::guest_block(0x30000);
  // 0x29 fits in 32 bits, so the flags getter's truncation is not exercised here.
  u64 a = make_pool(memory, 0x1000, 0x29);
  u64 b = make_pool(memory, 0x10000);
  u64 c = make_pool(memory, 0x10001);
  u64 d = make_pool(memory, 0x100);
  const u64 base = nvn_call("nvnMemoryPoolGetBufferAddress", {a});
  EXPECT_GE(base, 0x100000000u);
  EXPECT_EQ(base % 0x10000, 0u);
  // Each range seems to take the pool size rounded up to 0x10000 plus a 0x10000 gap. For example,
  // 0x1000 takes 0x10000 + 0x10000 = 0x20000, and 0x10001 takes 0x20000 + 0x10000 = 0x30000,
  // putting d at 0x70000.
  EXPECT_EQ(nvn_call("nvnMemoryPoolGetBufferAddress", {b}), base + 0x20000);
  EXPECT_EQ(nvn_call("nvnMemoryPoolGetBufferAddress", {c}), base + 0x40000);
  EXPECT_EQ(nvn_call("nvnMemoryPoolGetBufferAddress", {d}), base + 0x70000);
  EXPECT_EQ(nvn_call("nvnMemoryPoolGetSize", {a}), 0x1000u);
  EXPECT_EQ(nvn_call("nvnMemoryPoolGetFlags", {a}), 0x29u);  // the low 32 bits only
  EXPECT_EQ(nvn_call("nvnMemoryPoolMap", {a}), memory);

  u64 offset = 0;
  // The lookup covers only the pool's own size. 0xfff is its last byte and comes back with that
  // offset, while 0x1000 and the gap up to 0x1ffff belong to no pool.
  EXPECT_EQ(nvn::pool_at_gpu(base + 0xfff, &offset), nvn::get<nvn::MemoryPool>(a));
  EXPECT_EQ(offset, 0xfffu);
  EXPECT_EQ(nvn::pool_at_gpu(base + 0x1000, nullptr), nullptr);
  EXPECT_EQ(nvn::pool_at_gpu(base + 0x1ffff, nullptr), nullptr);

  // An address that was never initialised as an object must answer 0 from every getter, whatever
  // its kind.
  u64 nothing = nvn_test::guest_block(64);
  for (const char* getter : {"nvnMemoryPoolGetBufferAddress", "nvnMemoryPoolGetSize", "nvnMemoryPoolGetFlags",
                             "nvnMemoryPoolMap", "nvnBufferMap", "nvnBufferGetAddress", "nvnBufferGetSize",
                             "nvnTextureGetWidth", "nvnTexturePoolGetSize", "nvnSamplerPoolGetMemoryPool"})
    EXPECT_EQ(nvn_call(getter, {nothing}), 0u) << getter;

  // Finalising takes the range out of the GPU lookup and clears the getters.
  nvn_call("nvnMemoryPoolFinalize", {a});
  EXPECT_EQ(nvn::pool_at_gpu(base + 0x10, nullptr), nullptr);
  EXPECT_EQ(nvn_call("nvnMemoryPoolGetSize", {a}), 0u);
}

TEST(MemoryPools, ReinitialisedPoolLeavesItsOldRange) {
  u64 memory = nvn_test::guest_block(0x1000);
  u64 pool = make_pool(memory, 0x1000);
  const u64 base = nvn_call("nvnMemoryPoolGetBufferAddress", {pool});
  u64 builder = nvn_test::guest_block(64);
  // The builder gets only storage, so half of the same host memory is reused for the second
  // initialize.
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, memory, 0x800});
  ASSERT_NE(nvn::pool_at_gpu(base + 0x10, nullptr), nullptr);
  // Initialising a live pool again drops its old range rather than reusing it.
  nvn_call("nvnMemoryPoolInitialize", {pool, builder});
  EXPECT_EQ(nvn::pool_at_gpu(base + 0x10, nullptr), nullptr);
  // The old 0x1000-byte pool had reserved 0x10000 plus a 0x10000 gap, so the new range starts
  // 0x20000 on.
  EXPECT_EQ(nvn_call("nvnMemoryPoolGetBufferAddress", {pool}), base + 0x20000);
  EXPECT_EQ(nvn::pool_at_gpu(base + 0x20010, nullptr), nvn::get<nvn::MemoryPool>(pool));
}

TEST(Buffers, TakeTheirPoolsAddressesAndKeepZerosWithoutOne) {
  u64 memory = nvn_test::guest_block(0x2000);
  u64 pool = make_pool(memory, 0x2000);
  u64 buffer = make_buffer(pool, 0x100, 0x40);
  EXPECT_EQ(nvn_call("nvnBufferMap", {buffer}), memory + 0x100);
  // The buffer's GPU address is its pool's base plus the offset given to the builder.
  EXPECT_EQ(nvn_call("nvnBufferGetAddress", {buffer}), nvn_call("nvnMemoryPoolGetBufferAddress", {pool}) + 0x100);
  EXPECT_EQ(nvn_call("nvnBufferGetSize", {buffer}), 0x40u);
  EXPECT_EQ(nvn_call("nvnBufferGetMemoryPool", {buffer}), pool);
  EXPECT_EQ(nvn_call("nvnBufferGetMemoryOffset", {buffer}), 0x100u);

  // The pool argument is a guest block that was never initialised. The size is still kept, but
  // there is no host or GPU address to derive.
  u64 orphan = make_buffer(nvn_test::guest_block(64), 0x10, 0x20);
  EXPECT_EQ(nvn_call("nvnBufferMap", {orphan}), 0u);
  EXPECT_EQ(nvn_call("nvnBufferGetAddress", {orphan}), 0u);
  EXPECT_EQ(nvn_call("nvnBufferGetSize", {orphan}), 0x20u);

  // After Finalize the buffer answers like an uninitialised block.
  nvn_call("nvnBufferFinalize", {buffer});
  EXPECT_EQ(nvn_call("nvnBufferGetSize", {buffer}), 0u);
}

TEST(MemoryPools, VirtualPoolsMapPagesOfOtherPools) {
  u64 memory = nvn_test::guest_block(0x4000);
  u64 physical = make_pool(memory, 0x4000);
  u64 unregistered = nvn_test::guest_block(64);
  // A pool with no storage, whose 1 MiB of GPU space is filled only by MapVirtual requests.
  u64 virtual_pool = make_pool(0, 0x100000);
  struct Request {
    u64 pool, offset, virtual_offset, size;
    u32 storage_class, pad;
  };
  // The layout must stay 40 bytes so the array matches the request stride the driver reads.
  static_assert(sizeof(Request) == 40);
  auto* requests = reinterpret_cast<Request*>(nvn_test::guest_block(5 * sizeof(Request)));
  // Request 0 maps bytes 0x1000 to 0x2fff of the physical pool at virtual 0x10000. Requests 1 to 3
  // name an unregistered pool, the virtual pool itself, and a page that request 4 unmaps again.
  requests[0] = {physical, 0x1000, 0x10000, 0x2000, 3, 0};
  requests[1] = {unregistered, 0, 0x20000, 0x1000, 0, 0};
  requests[2] = {virtual_pool, 0, 0x30000, 0x1000, 0, 0};
  requests[3] = {physical, 0, 0x40000, 0x1000, 0, 0};
  requests[4] = {0, 0, 0x40000, 0, 0, 0};  // unmaps the page above
  // The first four requests of the process are logged: those of earlier tests count.
  const u64 logged_before = nvn_test::count_of(nvn_test::log_text(), ": phys pool ");
  ASSERT_LE(logged_before, 4u);
  const u64 logged_here = 4 - logged_before;
  // The driver logs to stderr, so stderr is captured around the one call whose log lines are
  // checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nvn_call("nvnMemoryPoolMapVirtual", {virtual_pool, 5, reinterpret_cast<u64>(requests)}), 1u);
  std::string err = testing::internal::GetCapturedStderr();
  // The line for request 0 must appear exactly when the limit was not already used up by earlier
  // tests.
  EXPECT_EQ(err.find("nvn: map virtual " + [&] {
              char t[64];
              std::snprintf(t, sizeof t, "%llx: phys pool %llx +1000 -> virtual +10000 size 2000 (class 3)",
                            (unsigned long long)virtual_pool, (unsigned long long)physical);
              return std::string(t);
            }()) != std::string::npos,
            logged_here > 0)
      << err;
  EXPECT_EQ(nvn_test::count_of(err, "nvn: map virtual"), logged_here) << err;

  const nvn::MemoryPool& v = *nvn::get<nvn::MemoryPool>(virtual_pool);
  // Virtual 0x10010 is 0x10 into request 0's range, which starts at physical +0x1000, so it lands
  // on memory + 0x1010.
  EXPECT_EQ(nvn::pool_host(v, 0x10010), reinterpret_cast<nx::u8*>(memory + 0x1010));
  // 0x12000 is the first byte past the 0x2000 bytes mapped at 0x10000.
  EXPECT_EQ(nvn::pool_host(v, 0x12000), nullptr);
  EXPECT_EQ(nvn::pool_host(v, 0x20000), nullptr);
  EXPECT_EQ(nvn::pool_host(v, 0x30000), nullptr);
  // Request 4 has size 0, yet it removes the page that request 3 mapped at 0x40000.
  EXPECT_EQ(nvn::pool_host(v, 0x40000), nullptr);

  // A buffer in a virtual pool resolves through the mapping: 0x10100 goes to memory + 0x1100.
  u64 buffer = make_buffer(virtual_pool, 0x10100, 0x10);
  EXPECT_EQ(nvn_call("nvnBufferMap", {buffer}), memory + 0x1100);
  // Mapping requests on an address with no pool are only logged.
  EXPECT_EQ(nvn_call("nvnMemoryPoolMapVirtual", {unregistered, 1, reinterpret_cast<u64>(requests)}), 1u);
}

TEST(Textures, DescriptionPlacementAndGetters) {
  u64 memory = nvn_test::guest_block(0x10000);
  u64 pool = make_pool(memory, 0x10000);
  TextureDesc d;
  d.width = 64;
  d.height = 32;
  d.pool = pool;
  d.offset = 0x1000;
  // 7 is used as an invalid component to see how it is replaced.
  d.swizzle[0] = 5, d.swizzle[1] = 4, d.swizzle[2] = 7, d.swizzle[3] = 1;
  u64 texture = make_texture(d);
  EXPECT_EQ(nvn_call("nvnTextureGetWidth", {texture}), 64u);
  EXPECT_EQ(nvn_call("nvnTextureGetHeight", {texture}), 32u);
  EXPECT_EQ(nvn_call("nvnTextureGetDepth", {texture}), 1u);
  EXPECT_EQ(nvn_call("nvnTextureGetFormat", {texture}), 37u);
  EXPECT_EQ(nvn_call("nvnTextureGetTarget", {texture}), 1u);
  EXPECT_EQ(nvn_call("nvnTextureGetLevels", {texture}), 1u);
  EXPECT_EQ(nvn_call("nvnTextureGetMemoryPool", {texture}), pool);
  EXPECT_EQ(nvn_call("nvnTextureGetMemoryOffset", {texture}), 0x1000u);
  // 64 x 32 texels at 4 bytes each is 8192, the same 4 bytes per texel that make 16 x 16 take 1
  // KiB in the flush test.
  EXPECT_EQ(nvn_call("nvnTextureGetStorageSize", {texture}), 8192u);
  nvn::Texture* t = nvn::get<nvn::Texture>(texture);
  ASSERT_NE(t, nullptr);
  // data and gpu both come from the pool's host base and GPU base plus the storage offset.
  EXPECT_EQ(t->data, reinterpret_cast<nx::u8*>(memory + 0x1000));
  EXPECT_EQ(t->gpu, nvn_call("nvnMemoryPoolGetBufferAddress", {pool}) + 0x1000);
  EXPECT_EQ(t->swizzle[0], 5);
  EXPECT_EQ(t->swizzle[2], 5);  // 7 is no component: A
  EXPECT_EQ(t->swizzle[3], 1);
  EXPECT_EQ(t->block_height, 0u);

  TextureDesc plain;  // the driver leaves the pre-set swizzle alone
  // A texture built without a swizzle call keeps the bytes it was initialised with.
  EXPECT_EQ(std::memcmp(nvn::get<nvn::Texture>(make_texture(plain))->swizzle, "\2\3\4\5", 4), 0);

  nvn_call("nvnTextureFinalize", {texture});
  EXPECT_EQ(nvn_call("nvnTextureGetWidth", {texture}), 0u);
  // Finalize removes the object, so the host lookup itself answers null.
  EXPECT_EQ(nvn::get<nvn::Texture>(texture), nullptr);
}

TEST(Textures, PackagedLayoutsForceTheBlockHeight) {
  // A nonzero word at the layout address; zero_layout is left unwritten.
  u64 layout = nvn_test::guest_block(8);
  *reinterpret_cast<u64*>(layout) = 0x1234;
  u64 zero_layout = nvn_test::guest_block(8);
  // Each case gives a format, a height, a packaged-layout argument and the block height the driver
  // must pick. With packaged 1 and format 37, the block height grows with the height: 1 at 10 rows
  // up to 16 at 200. A block holding a nonzero word gives 8, and an unwritten block gives 0.
  struct Case {
    u32 format, height;
    u64 packaged;
    u32 block_height;
  } cases[] = {{37, 64, 1, 8},  {37, 10, 1, 1},        {37, 11, 1, 2},          {37, 22, 1, 4},
               {37, 200, 1, 16}, {73, 64, 1, 2},       {37, 64, layout, 8},     {37, 64, zero_layout, 0}};
  for (const Case& c : cases) {
    TextureDesc d;
    d.format = c.format;
    d.height = c.height;
    d.packaged = c.packaged;
    nvn::Texture* t = nvn::get<nvn::Texture>(make_texture(d));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->block_height, c.block_height) << c.format << " " << c.height;
  }
}

TEST(Textures, FlushMarksOverlappingTexturesWithImagesStale) {
  u64 memory = nvn_test::guest_block(0x10000);
  u64 pool = make_pool(memory, 0x10000);
  TextureDesc d;
  d.pool = pool;
  d.offset = 0x1000;  // 16 x 16 RGBA8: 1 KiB
  nvn::Texture* with_image = nvn::get<nvn::Texture>(make_texture(d));
  d.offset = 0x2000;
  nvn::Texture* without = nvn::get<nvn::Texture>(make_texture(d));
  // Only this texture gets an image; the one at 0x2000 checks that textures without one are never
  // marked.
  with_image->image.store(std::make_shared<nvn::GpuImage>());
  // Cases as offset and size against the texture's bytes 0x1000 to 0x13ff. Ranges ending at 0x1000
  // or starting at 0x1400 only touch it. One byte at 0x13ff or one past 0x1000 overlaps it. A
  // zero-size range inside it still counts.
  struct Case {
    u64 offset, size;
    bool stale;
  } cases[] = {{0, 0x1000, false}, {0x1400, 0x100, false}, {0x13ff, 1, true}, {0, 0x1001, true}, {0x1200, 0, true}};
  for (const Case& c : cases) {
    // stale is cleared before each flush so every case is judged on its own.
    with_image->stale.store(0);
    nvn_call("nvnMemoryPoolFlushMappedRange", {pool, c.offset, c.size});
    EXPECT_EQ(with_image->stale.load(), c.stale ? 1 : 0) << std::hex << c.offset << "+" << c.size;
    EXPECT_EQ(without->stale.load(), 0);
  }
}

TEST(Textures, TexelWritesPackRowsAndDropBadRegions) {
  u64 texture = make_texture(TextureDesc{});
  auto* src = reinterpret_cast<nx::u8*>(nvn_test::guest_block(16 * 128));
  for (int i = 0; i < 16 * 128; ++i) src[i] = nx::u8(i * 7 + i / 251);  // no period of a power of two
  // Six s32 values: x, y, z offsets then width, height, depth.
  auto* region = reinterpret_cast<nx::s32*>(nvn_test::guest_block(24));
  // Depth 0 is logged as one layer (16x16x1).
  const nx::s32 full[6] = {0, 0, 0, 16, 16, 0};
  std::memcpy(region, full, 24);
  u64 view = make_view(2, 1, 0);
  testing::internal::CaptureStderr();
  nvn_call("nvnTextureWriteTexels", {texture, 0, reinterpret_cast<u64>(region), reinterpret_cast<u64>(src)});
  // A row stride of 128 with 64-byte rows, so only the first half of each source row may be
  // copied. The view selects level 2.
  nvn_call("nvnTextureWriteTexelsStrided",
           {texture, view, reinterpret_cast<u64>(region), reinterpret_cast<u64>(src), 128, 0});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nvn: WriteTexels #1 into"), std::string::npos) << err;
  EXPECT_NE(err.find("16x16x1 at 0,0,0 level 0"), std::string::npos) << err;
  nvn::Texture* t = nvn::get<nvn::Texture>(texture);
  ASSERT_EQ(t->texel_writes.size(), 2u);
  // Two writes are stored, but only one counts as pending.
  EXPECT_EQ(t->texel_writes_pending, 1);
  const auto& packed = t->texel_writes[0];
  ASSERT_EQ(packed.bytes.size(), 1024u);
  EXPECT_EQ(std::memcmp(packed.bytes.data(), src, 1024), 0);
  const auto& strided = t->texel_writes[1];
  EXPECT_EQ(strided.level, 2u);
  ASSERT_EQ(strided.bytes.size(), 1024u);
  for (int row = 0; row < 16; ++row)
    EXPECT_EQ(std::memcmp(strided.bytes.data() + row * 64, src + row * 128, 64), 0) << row;
  // Two layers with a row stride and no image stride: the second layer starts a whole
  // layer of strided rows further on.
  const nx::s32 layers[6] = {0, 0, 0, 16, 8, 2};
  std::memcpy(region, layers, 24);
  nvn_call("nvnTextureWriteTexelsStrided",
           {texture, 0, reinterpret_cast<u64>(region), reinterpret_cast<u64>(src), 128, 0});
  ASSERT_EQ(t->texel_writes.size(), 3u);
  const auto& layered = t->texel_writes[2];
  ASSERT_EQ(layered.bytes.size(), 1024u);
  for (int z = 0; z < 2; ++z)
    for (int row = 0; row < 8; ++row)
      EXPECT_EQ(std::memcmp(layered.bytes.data() + (z * 8 + row) * 64, src + z * 8 * 128 + row * 128, 64), 0)
          << "layer " << z << " row " << row;
  // Dropping the layered write brings the count back to 2, so the bad regions below must add
  // nothing.
  t->texel_writes.pop_back();

  // A negative offset, a negative width, a zero width and an oversized region, each rejected.
  const nx::s32 bad[][6] = {{-1, 0, 0, 4, 4, 1}, {0, 0, 0, -4, 4, 1}, {0, 0, 0, 0, 4, 1}, {0, 0, 0, 0x40000, 0x40000, 1}};
  for (const auto& r : bad) {
    std::memcpy(region, r, 24);
    nvn_call("nvnTextureWriteTexels", {texture, 0, reinterpret_cast<u64>(region), reinterpret_cast<u64>(src)});
  }
  // A null region pointer is dropped too.
  nvn_call("nvnTextureWriteTexels", {texture, 0, 0, reinterpret_cast<u64>(src)});
  EXPECT_EQ(t->texel_writes.size(), 2u);
}

TEST(TexturePools, HandlesPackSlots) {
  u64 device = nvn_test::guest_block(64);
  // The texture id fills the low 20 bits and the sampler id sits above them: 5 and 3 give
  // 0x300005.
  EXPECT_EQ(nvn_call("nvnDeviceGetTextureHandle", {device, 5, 3}), 0x300005u);
  // Texture ids are cut to 20 bits: 0x123456 keeps 0x23456.
  EXPECT_EQ(nvn_call("nvnDeviceGetTextureHandle", {device, 0x123456, 0}), 0x23456u);
  // Sampler ids are cut to 12 bits: 0x1001 keeps 1, shifted to 0x00100000.
  EXPECT_EQ(nvn_call("nvnDeviceGetTextureHandle", {device, 0, 0x1001}), 0x00100000u);
  EXPECT_EQ(nvn_call("nvnDeviceGetTextureHandle", {device, 0xFFFFF, 0xFFF}), 0xFFFFFFFFu);
  EXPECT_EQ(nvn_call("nvnDeviceGetTexelFetchHandle", {device, 0x123456}), 0x23456u);
  // The image handle keeps only the 20-bit id, with nothing above it.
  EXPECT_EQ(nvn_call("nvnDeviceGetImageHandle", {device, 0x1FFFFF}), 0xFFFFFu);
}

TEST(TexturePools, RegistrationsSnapshotTheTextureAndRecordViews) {
  u64 memory = nvn_test::guest_block(0x1000);
  u64 memory_pool = make_pool(memory, 0x1000);
  u64 pool = nvn_test::guest_block(64);
  // Arguments are the memory pool, the byte offset in it and the slot count.
  EXPECT_EQ(nvn_call("nvnTexturePoolInitialize", {pool, memory_pool, 0x40, 128}), 1u);
  EXPECT_EQ(nvn_call("nvnTexturePoolGetMemoryPool", {pool}), memory_pool);
  EXPECT_EQ(nvn_call("nvnTexturePoolGetMemoryOffset", {pool}), 0x40u);
  EXPECT_EQ(nvn_call("nvnTexturePoolGetSize", {pool}), 128u);
  u64 sampler_pool = nvn_test::guest_block(64);
  EXPECT_EQ(nvn_call("nvnSamplerPoolInitialize", {sampler_pool, memory_pool, 0x80, 16}), 1u);
  EXPECT_EQ(nvn_call("nvnSamplerPoolGetSize", {sampler_pool}), 16u);

  TextureDesc d;
  d.width = 32;
  u64 texture = make_texture(d);
  u64 swizzled = make_view(1, 2, 0, {5, 4, 3, 7});
  // Read before registering so the RegisterImage step can check that the epoch moved on.
  u64 epoch = nvn::current_epoch();
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 7, texture, swizzled});
  auto* p = nvn::get<nvn::DescriptorPool>(pool);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->textures.at(7), texture);
  // Snapshot keys are numbered through the process: from 1 in a process of its own.
  u64 first = p->snapshots.at(7);
  // Snapshot keys carry every bit of kSnapshotKeys plus a nonzero counter, so they cannot clash
  // with guest addresses of the real textures.
  EXPECT_EQ(first & nvn::kSnapshotKeys, nvn::kSnapshotKeys);
  EXPECT_NE(first & ~nvn::kSnapshotKeys, 0u);
  nvn::Texture* snap = nvn::get<nvn::Texture>(first);
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->width, 32u);
  ASSERT_TRUE(p->views.count(7));
  EXPECT_EQ(p->views.at(7).base_level, 1u);
  EXPECT_EQ(p->views.at(7).level_count, 2u);
  // The bytes from low to high are 05, 04, 03, 05: the invalid component 7 comes back as 5, as in
  // the texture swizzle check.
  EXPECT_EQ(p->views.at(7).swizzle, 0x05030405u);
  // Registering with a view also stores the view's swizzle on the texture itself.
  EXPECT_EQ(nvn::get<nvn::Texture>(texture)->view_swizzle.load(), 0x05030405u);

  // The same again still counts as a change and retires the first snapshot.
  nvn_call("nvnTexturePoolRegisterImage", {pool, 7, texture, swizzled});
  if (!nvn::texture_race_old()) EXPECT_GT(nvn::current_epoch(), epoch);  // the old order keeps no records
  // Each registration takes the next key, here first + 1, and frees the snapshot it replaces.
  EXPECT_EQ(p->snapshots.at(7), first + 1);
  EXPECT_EQ(nvn::get<nvn::Texture>(first), nullptr);

  // A view of zeros erases the slot's view; one with only a format keeps one.
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 7, texture, make_view(0, 0, 0)});
  EXPECT_FALSE(p->views.count(7));
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 8, texture, make_view(0, 0, 38)});
  ASSERT_TRUE(p->views.count(8));
  EXPECT_EQ(p->views.at(8).format, 38u);
  // A null view erases nothing here because slot 9 had none.
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 9, texture, 0});
  EXPECT_FALSE(p->views.count(9));

  // Without a pool object nothing is recorded; without a texture no snapshot.
  nvn_call("nvnTexturePoolRegisterTexture", {nvn_test::guest_block(64), 1, texture, 0});
  u64 absent = nvn_test::guest_block(64);
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 10, absent, 0});
  // The slot still names the address, but with no live texture there is nothing to copy.
  EXPECT_EQ(p->textures.at(10), absent);
  EXPECT_FALSE(p->snapshots.count(10));

  // Re-initialising the texture leaves the slot on its address without the keeping switch.
  init_texture(texture, d);
  EXPECT_EQ(p->textures.at(7), texture);
  // The pool getters answer 0 once it is finalised.
  nvn_call("nvnTexturePoolFinalize", {pool});
  EXPECT_EQ(nvn_call("nvnTexturePoolGetSize", {pool}), 0u);
}

// NX_KEEP_TEXTURES: a registered texture initialised again stays visible in its slots
// under a kept key until every slot lets go of it.
TEST(KeptTextures, SlotsKeepShowingTheEarlierTexture) {
  // The environment switch is read by the driver, so this test only runs in a process started with
  // it.
  if (!std::getenv("NX_KEEP_TEXTURES")) GTEST_SKIP() << "runs as its own entry with NX_KEEP_TEXTURES=1";
  u64 pool = nvn_test::guest_block(64), other = nvn_test::guest_block(64);
  // Texture pools with no memory behind them are enough for slot bookkeeping.
  nvn_call("nvnTexturePoolInitialize", {pool, 0, 0, 64});
  nvn_call("nvnTexturePoolInitialize", {other, 0, 0, 64});
  TextureDesc d;
  d.width = 48;
  u64 texture = make_texture(d);
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 3, texture, 0});
  nvn_call("nvnTexturePoolRegisterTexture", {other, 4, texture, 0});
  d.width = 96;
  // Re-initialising a texture that is in a slot moves the old contents to a kept key and repoints
  // every slot holding it.
  init_texture(texture, d);
  constexpr u64 kFirstKept = 0xF000000000000001;
  auto* p = nvn::get<nvn::DescriptorPool>(pool);
  auto* q = nvn::get<nvn::DescriptorPool>(other);
  // Kept keys count from 0xF000000000000001 in each process that has the switch on.
  EXPECT_EQ(p->textures.at(3), kFirstKept);
  EXPECT_EQ(q->textures.at(4), kFirstKept);
  ASSERT_NE(nvn::get<nvn::Texture>(kFirstKept), nullptr);
  EXPECT_EQ(nvn::get<nvn::Texture>(kFirstKept)->width, 48u);
  EXPECT_EQ(nvn_call("nvnTextureGetWidth", {texture}), 96u);

  // One slot registered again: the other still holds the kept texture.
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 3, texture, 0});
  EXPECT_NE(nvn::get<nvn::Texture>(kFirstKept), nullptr);
  // A kept texture lives while any slot names it; released_kept counts only the ones let go.
  EXPECT_EQ(nvn::released_kept(), 0u);
  nvn_call("nvnTexturePoolRegisterTexture", {other, 4, texture, 0});
  EXPECT_EQ(nvn::get<nvn::Texture>(kFirstKept), nullptr);
  EXPECT_EQ(nvn::released_kept(), 1u);

  // Finalising a registered texture keeps it too; the finaliser leaves the kept one be.
  nvn_call("nvnTextureFinalize", {texture});
  // The next kept key is first + 1.
  EXPECT_EQ(p->textures.at(3), kFirstKept + 1);
  EXPECT_NE(nvn::get<nvn::Texture>(kFirstKept + 1), nullptr);
  EXPECT_EQ(nvn::get<nvn::Texture>(texture), nullptr);
}

TEST(TexturePools, ReplacedCubeMapHandsItsImageToItsSnapshots) {
  u64 pool = nvn_test::guest_block(64);
  nvn_call("nvnTexturePoolInitialize", {pool, 0, 0, 64});
  TextureDesc cube;
  // Target 8 is what the test name calls a cube map.
  cube.target = 8;
  u64 texture = make_texture(cube);
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 1, texture, 0});
  // The snapshot key is read before the re-initialise, which would replace it.
  u64 snapshot = nvn::get<nvn::DescriptorPool>(pool)->snapshots.at(1);
  auto image = std::make_shared<nvn::GpuImage>();
  nvn::get<nvn::Texture>(texture)->image.store(image);
  init_texture(texture, cube);
  // For the cube map the re-initialised texture's image pointer moves to its snapshot.
  EXPECT_EQ(nvn::get<nvn::Texture>(snapshot)->image.load(), image);

  TextureDesc flat;
  u64 plain = make_texture(flat);
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 2, plain, 0});
  u64 plain_snapshot = nvn::get<nvn::DescriptorPool>(pool)->snapshots.at(2);
  nvn::get<nvn::Texture>(plain)->image.store(std::make_shared<nvn::GpuImage>());
  init_texture(plain, flat);
  // For a texture of target 1 the snapshot gets no image.
  EXPECT_EQ(nvn::get<nvn::Texture>(plain_snapshot)->image.load(), nullptr);
}

// A kept texture goes once its time is up: 250 ms after it was kept when no draw used
// it, 2 s after its last use otherwise; the texture finaliser releases what is due.
TEST(KeptTextures, ReleasedOnceTheirTimeIsUp) {
  if (!std::getenv("NX_KEEP_TEXTURES")) GTEST_SKIP() << "runs as its own entry with NX_KEEP_TEXTURES=1";
  u64 pool = nvn_test::guest_block(64);
  nvn_call("nvnTexturePoolInitialize", {pool, 0, 0, 64});
  TextureDesc d;
  u64 texture = make_texture(d);
  nvn_call("nvnTexturePoolRegisterTexture", {pool, 1, texture, 0});
  init_texture(texture, d);
  // The only texture kept in this process, so it has the first kept key.
  constexpr u64 kKept = 0xF000000000000001;
  nvn::Texture* kept = nvn::get<nvn::Texture>(kKept);
  ASSERT_NE(kept, nullptr);
  // A last use an hour ahead keeps it from being due on the next check.
  kept->last_use.store(nx::plat::monotonic_ns() + 3600000000000ull);  // drawn "later": not due for an hour
  // Finalising a throwaway texture runs the release check without touching the kept one's slot.
  nvn_call("nvnTextureFinalize", {make_texture(d)});
  EXPECT_NE(nvn::get<nvn::Texture>(kKept), nullptr);
  // With no use recorded, the kept texture falls under the shorter limit counted from when it was
  // kept.
  kept->last_use.store(0);
  u64 start = nx::plat::monotonic_ns();
  // Polls every 10 ms for up to 60 s and finalises a fresh texture each time, so the check keeps
  // running.
  while (nvn::get<nvn::Texture>(kKept) && nx::plat::monotonic_ns() - start < 60000000000ull) {
    nx::plat::sleep_ns(10000000);
    nvn_call("nvnTextureFinalize", {make_texture(d)});
  }
  EXPECT_EQ(nvn::get<nvn::Texture>(kKept), nullptr);
  EXPECT_EQ(nvn::released_kept(), 1u);
  // Releasing frees the texture but does not rewrite slots.
  EXPECT_EQ(nvn::get<nvn::DescriptorPool>(pool)->textures.at(1), kKept);  // the slot still names the key
}

// The four creation traces, switched on together in an entry of their own.
TEST(TextureTraces, CreationTracesLogWhatTheyWatch) {
  // All four trace switches are set together, so one of them stands for the whole entry.
  if (!std::getenv("NX_TRACE_SHADOW_MAP_LIFETIME")) GTEST_SKIP() << "runs as its own entry with the trace switches";
  // A 16 MiB pool holds both 1360 x 1360 textures.
  u64 memory_pool = make_pool(nvn_test::guest_block(0x1000000), 0x1000000);
  TextureDesc d;
  d.format = 50;
  d.width = d.height = 1360;
  d.pool = memory_pool;
  testing::internal::CaptureStderr();
  u64 a = make_texture(d);
  // b starts 0x1000 into a's storage, so the two overlap and the overlap trace fires.
  d.offset = 0x1000;
  u64 b = make_texture(d);
  u64 texture_pool = nvn_test::guest_block(64);
  // Registering b in a slot produces the pool id trace line.
  nvn_call("nvnTexturePoolInitialize", {texture_pool, 0, 0, 64});
  nvn_call("nvnTexturePoolRegisterTexture", {texture_pool, 3, b, 0});
  nvn_call("nvnTextureFinalize", {a});
  std::string err = testing::internal::GetCapturedStderr();
  char text[256];
  std::snprintf(text, sizeof text, "nvn: texture %llx: memory ", (unsigned long long)a);
  EXPECT_NE(err.find(text), std::string::npos) << err;
  EXPECT_NE(err.find("target 1 format 0x32 1360x1360x1 levels 1 samples 0 flags 0"), std::string::npos) << err;
  size_t uw = err.find("nvn: UW trace: target init 1360x1360/f32/flags0/uw0");
  EXPECT_NE(uw, std::string::npos) << err;
  EXPECT_EQ(err.find("nvn: UW trace", uw + 1), std::string::npos) << err;  // the same key logs once
  // a is life 1 and b life 2, both in frame 0.
  std::snprintf(text, sizeof text, "shadow-map-overlap frame 0 new life 2 texture %llx offset 1000",
                (unsigned long long)b);
  EXPECT_NE(err.find(text), std::string::npos) << err;
  std::snprintf(text, sizeof text, "with live life 1 texture %llx offset 0", (unsigned long long)a);
  EXPECT_NE(err.find(text), std::string::npos) << err;
  EXPECT_NE(err.find("shadow-map-life init frame 0 life 1 texture"), std::string::npos) << err;
  std::snprintf(text, sizeof text, "shadow-map-life finalize frame 0 life 1 texture %llx", (unsigned long long)a);
  EXPECT_NE(err.find(text), std::string::npos) << err;
  EXPECT_NE(err.find("resolution texture: frame 0 caller "), std::string::npos) << err;
  std::snprintf(text, sizeof text, "resolution allocation: texture %llx pool %llx offset 1000 pool_size 16777216",
                (unsigned long long)b, (unsigned long long)memory_pool);
  EXPECT_NE(err.find(text), std::string::npos) << err;
  EXPECT_NE(err.find("resolution stack: texture"), std::string::npos) << err;
  std::snprintf(text, sizeof text, "nvn: pool %llx id 0x3 = texture %llx", (unsigned long long)texture_pool,
                (unsigned long long)b);
  EXPECT_NE(err.find(text), std::string::npos) << err;
  std::snprintf(text, sizeof text, "nvn: texture %llx finalized", (unsigned long long)a);
  EXPECT_NE(err.find(text), std::string::npos) << err;
}
