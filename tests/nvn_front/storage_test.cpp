// Texture storage sizes and alignments for builders the guest filled through its own
// driver, with block facts from the sdk's format table.
#include <gtest/gtest.h>

#include <string>

#include "nvn/front/nvn_texture_layout.h"
#include "runtime/hle.h"
#include "tests/nvn_front/nvn_guest_fixture.h"

using nx::u64;

namespace {

struct Storage {
  u64 size, alignment;
};

Storage storage(u64 format, u64 width, u64 height, u64 levels, u64 stride = 0, u64 depth = 1) {
  nx::CPU cpu = nvn_test::fresh_cpu();
  u64 builder = nvn_test::guest_block(128);
  cpu.x[0] = builder;
  cpu.x[1] = format;
  cpu.x[2] = width;
  cpu.x[3] = height;
  cpu.x[4] = levels;
  cpu.x[5] = stride;
  cpu.x[6] = depth;
  nx::call(cpu, nvn_test::main_symbol("nvn_storage"));
  return {cpu.x[0], cpu.x[1]};
}

constexpr u64 kRgba8 = 37, kBc4 = 73;

}  // namespace

TEST(Storage, WorkedSizesAndAlignments) {
  nvn_test::load_game();
  testing::internal::CaptureStderr();
  Storage full_hd = storage(kRgba8, 1920, 1080, 1);
  std::string err = testing::internal::GetCapturedStderr();
  // The table is looked for once per process, whichever test asked first.
  EXPECT_EQ(nvn_test::count_of(nvn_test::log_text(), "nvn: format table found by scan at sdk+"), 1u) << err;
  EXPECT_EQ(full_hd.size, 8847360u);
  EXPECT_EQ(full_hd.alignment, 8192u);

  Storage chain = storage(kBc4, 256, 256, 9);
  EXPECT_EQ(chain.size, 49152u);
  EXPECT_EQ(chain.alignment, 4096u);

  Storage small = storage(kRgba8, 16, 16, 1);
  EXPECT_EQ(small.size, 1024u);
  EXPECT_EQ(small.alignment, 1024u);

  Storage pitch = storage(kRgba8, 1280, 720, 1, 5120);
  EXPECT_EQ(pitch.size, 3686400u);
  EXPECT_EQ(pitch.alignment, 256u);
}

TEST(Storage, FormatBlocksAndDefaults) {
  nvn_test::load_game();
  nx::u32 bw, bh, bpb;
  struct Case {
    nx::u32 format, bw, bh, bpb;
  } cases[] = {{1, 1, 1, 1},   {37, 1, 1, 4},  {73, 4, 4, 8},  {68, 4, 4, 16}, {135, 4, 4, 16},
               {148, 12, 12, 16}, {0, 1, 1, 4}, {100, 1, 1, 4}, {208, 1, 1, 4}, {0xFFFFFFFF, 1, 1, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(nx::nvn::format_block(c.format, bw, bh, bpb), c.bpb) << c.format;
    EXPECT_EQ(bw, c.bw) << c.format;
    EXPECT_EQ(bh, c.bh) << c.format;
  }
  // Beyond the table: 1 x 1 texels of 4 bytes.
  EXPECT_EQ(storage(208, 16, 16, 1).size, 1024u);
  EXPECT_EQ(storage(kRgba8, 16, 16, 1, 0, 6).size, 6u * 1024u);  // layers multiply the chain
}

TEST(Storage, AbsurdLevelCountStopsAtThirtyTwo) {
  nvn_test::load_game();
  Storage huge = storage(kRgba8, 16, 16, 0xFFFFFFFF);
  Storage deep = storage(kRgba8, 16, 16, 32);
  EXPECT_EQ(huge.size, deep.size);
  EXPECT_EQ(huge.alignment, 1024u);
  Storage wide = storage(kRgba8, 0xFFFFFFFF, 2, 0xFFFFFFFF);
  EXPECT_GT(wide.size, 0u);
}

TEST(Storage, StorageClassIsZero) {
  nvn_test::load_game();
  nx::CPU cpu = nvn_test::fresh_cpu();
  for (const char* name : {"nvnTextureBuilderGetStorageClass", "nvnTextureBuilderGetRawStorageClass"}) {
    cpu.x[0] = 0x1234;
    nx::hle_lookup(name)(cpu);
    EXPECT_EQ(cpu.x[0], 0u) << name;
  }
}

// Sizes whose products pass 64 bits are refused with size 0 and a log line, never
// wrapped into a small size the guest would place other textures over.
TEST(Storage, ProductsPast64BitsAreRefused) {
  nvn_test::load_game();
  struct Case {
    u64 width, height, levels, stride, depth;
  } cases[] = {
      {65536, 65536, 1, 0, 0x60000000},     // 2^34 bytes a layer, times 3 x 2^29 layers
      {0xFFFFFFFF, 0xFFFFFFFF, 32, 0, 1},   // one level alone passes 64 bits
      {1, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF},  // pitch-linear
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
    testing::internal::CaptureStderr();
    Storage s = storage(kRgba8, c.width, c.height, c.levels, c.stride, c.depth);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.size, 0u);
    EXPECT_NE(err.find("passes 64 bits: size 0"), std::string::npos) << err;
  }
  // The largest sizes that fit are still answered.
  EXPECT_EQ(storage(kRgba8, 65536, 65536, 1, 0, 2).size, u64(1) << 35);
}
