// The NVN GPU address space and the host records behind pools and textures, without
// guest memory: pool storage here is host memory the tests own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/resources/gpu_image.h"
#include "tests/support/guest_objects.h"

namespace nvn = nx::nvn;
using nx::u64;

using nx::test::pool_at;

namespace {

// Host memory behind the pools that need none of their own: only its address counts.
constexpr u64 kMemory = 0x1234000;

// Frees every parked object: a replay at the current epoch means no replay needs them.
void drain_all() {
  { nvn::ReplayScope now(nvn::current_epoch()); }
  nvn::drain_objects();
}

}  // namespace

TEST(GpuMap, RangesAreAlignedWithAGapAndNeverWrap) {
  // 0x100000000 in a fresh process; after earlier pools, the next 64 KiB boundary past them.
  u64 first = nvn::gpu_alloc(0x1000);
  EXPECT_GE(first, 0x100000000u);
  EXPECT_EQ(first % 0x10000, 0u);
  EXPECT_EQ(nvn::gpu_alloc(0x10000), first + 0x20000);
  EXPECT_EQ(nvn::gpu_alloc(0x10001), first + 0x40000);
  EXPECT_EQ(nvn::gpu_alloc(0), first + 0x70000);
  EXPECT_EQ(nvn::gpu_alloc(5), first + 0x80000);  // an empty pool still took 64 KiB

  testing::internal::CaptureStderr();
  EXPECT_EQ(nvn::gpu_alloc(u64(1) << 63), 0u);
  EXPECT_EQ(nvn::gpu_alloc(~u64(0) - 0x10000), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nvn: no GPU range"), std::string::npos) << err;
  EXPECT_EQ(nvn::gpu_alloc(0x1000), first + 0xA0000);  // a refusal takes no addresses
}

TEST(GpuMap, LookupsFindTheContainingPoolAndMissTheGap) {
  nvn::MemoryPool& a = pool_at(0x7000, kMemory, 0x1000);
  nvn::MemoryPool& b = pool_at(0x8000, kMemory, 0x10001);
  u64 offset = 99;
  EXPECT_EQ(nvn::pool_at_gpu(a.gpu, &offset), &a);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(nvn::pool_at_gpu(a.gpu + 0xfff, &offset), &a);
  EXPECT_EQ(offset, 0xfffu);
  offset = 99;
  EXPECT_EQ(nvn::pool_at_gpu(a.gpu + 0x1000, &offset), nullptr);  // the gap
  EXPECT_EQ(offset, 99u);
  EXPECT_EQ(nvn::pool_at_gpu(a.gpu - 1, nullptr), nullptr);
  EXPECT_EQ(nvn::pool_at_gpu(b.gpu + 0x10000, &offset), &b);
  EXPECT_EQ(offset, 0x10000u);
  EXPECT_EQ(nvn::pool_at_gpu(0, nullptr), nullptr);
  // A cached hit is dropped once the map changes.
  nvn::pool_unregister(&a);
  EXPECT_EQ(nvn::pool_at_gpu(a.gpu, nullptr), nullptr);
}

// A pool that leaves the registry any way but its finaliser must not stay reachable
// through its range once it is freed.
TEST(GpuMap, ReplacedPoolLeavesTheMapWhenFreed) {
  nvn::MemoryPool& pool = pool_at(0x9000, kMemory, 0x4000);
  u64 gpu = pool.gpu;
  EXPECT_EQ(nvn::pool_at_gpu(gpu + 0x10, nullptr), &pool);  // now in this thread's hits
  nvn::make<nvn::Texture>(0x9000);
  drain_all();
  EXPECT_EQ(nvn::pool_at_gpu(gpu + 0x10, nullptr), nullptr);
  std::thread([&] { EXPECT_EQ(nvn::pool_at_gpu(gpu + 0x10, nullptr), nullptr); }).join();

  // A newer pool at the same GPU start is not removed by the older one's end.
  nvn::MemoryPool& older = pool_at(0xA000, kMemory, 0x100);
  nvn::MemoryPool& newer = nvn::make<nvn::MemoryPool>(0xB000);
  newer.size = 0x100;
  newer.gpu = older.gpu;
  nvn::pool_register(&newer);
  const u64 shared_gpu = older.gpu;  // the older pool is freed below
  nvn::make<nvn::Texture>(0xA000);
  drain_all();
  EXPECT_EQ(nvn::pool_at_gpu(shared_gpu, nullptr), &newer);
}

TEST(GpuMap, VirtualPoolsReachBytesThroughTheirMappings) {
  std::vector<nx::u8> storage(0x4000);
  u64 memory = reinterpret_cast<u64>(storage.data());
  nvn::MemoryPool& physical = pool_at(0xC000, memory, storage.size());
  nvn::MemoryPool& other_virtual = pool_at(0xD000, 0, 0x1000);
  nvn::MemoryPool& pool = pool_at(0xE000, 0, 0x100000);
  {
    std::lock_guard<nvn::ObjectsLock> hold(nvn::objects_lock());
    pool.mappings[0x10000] = {0xC000, 0x1000, 0x2000};
    pool.mappings[0x20000] = {0xF000, 0, 0x1000};  // nothing registered there
    pool.mappings[0x30000] = {0xD000, 0, 0x1000};  // itself virtual
  }
  EXPECT_EQ(nvn::pool_host(physical, 0x20), storage.data() + 0x20);
  EXPECT_EQ(nvn::pool_host(pool, 0x10000), storage.data() + 0x1000);
  EXPECT_EQ(nvn::pool_host(pool, 0x11fff), storage.data() + 0x2fff);
  EXPECT_EQ(nvn::pool_host(pool, 0x12000), nullptr);  // past the mapping
  EXPECT_EQ(nvn::pool_host(pool, 0xffff), nullptr);   // before every mapping
  EXPECT_EQ(nvn::pool_host(pool, 0x20010), nullptr);
  EXPECT_EQ(nvn::pool_host(pool, 0x30010), nullptr);
  // Spans run to the end of the storage holding the byte: a texture's bytes are read no
  // further. Past the pool or outside the mappings there is none.
  struct Span {
    const nvn::MemoryPool* pool;
    u64 offset;
    nx::u8* host;
    u64 extent;
  };
  for (const Span& s : {Span{&physical, 0x20, storage.data() + 0x20, 0x3fe0},
                        Span{&physical, 0x3fff, storage.data() + 0x3fff, 1}, Span{&physical, 0x4000, nullptr, 0},
                        Span{&physical, ~u64(0), nullptr, 0}, Span{&pool, 0x11000, storage.data() + 0x2000, 0x2000},
                        Span{&pool, 0x12000, nullptr, 0}, Span{&pool, 0x20010, nullptr, 0},
                        Span{&pool, 0x30010, nullptr, 0}}) {
    SCOPED_TRACE(s.offset);
    u64 extent = 99;
    EXPECT_EQ(nvn::pool_span(*s.pool, s.offset, extent), s.host);
    EXPECT_EQ(extent, s.extent);
  }
  (void)other_virtual;
}

TEST(TexelWrites, SizesAreCheckedBeforeAnyCopy) {
  u64 row_bytes = 0, rows = 0;
  EXPECT_EQ(nvn::texel_write_size(0, 0, 0, 16, 16, 0, 1, 1, 4, row_bytes, rows), 1024u);
  EXPECT_EQ(row_bytes, 64u);
  EXPECT_EQ(rows, 16u);
  EXPECT_EQ(nvn::texel_write_size(0, 0, 0, 10, 10, 2, 4, 4, 16, row_bytes, rows), 2u * 3 * 48);
  struct Case {
    int x, y, z, width, height, depth;
    unsigned bw, bh, bpb;
  } dropped[] = {
      {-1, 0, 0, 4, 4, 1, 1, 1, 4},                              // negative offset
      {0, 0, -2, 4, 4, 1, 1, 1, 4},                              //
      {0, 0, 0, 0, 4, 1, 1, 1, 4},                               // zero width
      {0, 0, 0, 4, -4, 1, 1, 1, 4},                              // negative height
      {0, 0, 0, 4, 4, -1, 1, 1, 4},                              // negative depth
      {0, 0, 0, 0x7fffffff, 0x7fffffff, 0x7fffffff, 1, 1, 0xffffffffu},  // the product wraps 64 bits
      {0, 0, 0, 0x4000, 0x4000, 1, 1, 1, 4},                     // 1 GiB: past 256 MiB
  };
  for (const Case& c : dropped)
    EXPECT_EQ(nvn::texel_write_size(c.x, c.y, c.z, c.width, c.height, c.depth, c.bw, c.bh, c.bpb, row_bytes, rows),
              0u)
        << c.x << " " << c.width << " " << c.height << " " << c.depth;
}

// The replay copies a texture's image while the guest thread hands it on and drops it.
TEST(TextureImage, ReadersNeverSeeAFreedImage) {
  nvn::Texture texture;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      std::shared_ptr<nvn::GpuImage> image = texture.image.load();
      if (image) EXPECT_EQ(image->levels, 7u);
      (void)texture.render_target.load();
    }
  });
  for (int i = 0; i < 20000; ++i) {
    auto image = std::make_shared<nvn::GpuImage>();
    image->levels = 7;
    texture.image.store(std::move(image));
    texture.render_target.store(nx::u8(i & 1));
    if (i % 3 == 0) texture.image.store(nullptr);
  }
  done = true;
  reader.join();
}
