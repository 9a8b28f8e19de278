// Compute-written ranges on Mesa's CPU device: one GPU copy per range shared by later
// bindings and reads, merges, reads composed on the GPU, guest writes made during the
// replay, indirect records, and write-backs that keep what the GPU left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/replay/nvn_written.h"
#include "platform/os/plat.h"
#include "tests/support/vk_validation.h"
#include "vk/vk_gen.h"
#include "tests/replay/guest_pools.h"

namespace nx::test {
namespace {

using namespace nx::vk;
using nvn::Upload;
using nvn::WriteBack;
namespace rp = nvn::replay;

// Commands the ranges record, counted on their way to the driver.
struct Recorded {
  int copies = 0, barriers = 0, execution_only = 0, indirect = 0;
  // The last barrier into the host stage: what it waits for and makes visible.
  VkPipelineStageFlags host_src_stages = 0;
  VkAccessFlags host_src_access = 0, host_dst_access = 0;
  VkBuffer indirect_buffer = VK_NULL_HANDLE;
  u64 indirect_offset = 0;
};
Recorded g_rec;
PFN_vkCmdCopyBuffer g_copy = nullptr;
PFN_vkCmdPipelineBarrier g_barrier = nullptr;
PFN_vkCmdDispatchIndirect g_indirect = nullptr;

void VKAPI_CALL counting_copy(VkCommandBuffer cb, VkBuffer s, VkBuffer d, u32 n, const VkBufferCopy* r) {
  g_rec.copies += int(n);
  g_copy(cb, s, d, n, r);
}
void VKAPI_CALL counting_barrier(VkCommandBuffer cb, VkPipelineStageFlags s, VkPipelineStageFlags d,
                                 VkDependencyFlags f, u32 nm, const VkMemoryBarrier* m, u32 nb,
                                 const VkBufferMemoryBarrier* b, u32 ni, const VkImageMemoryBarrier* i) {
  ++g_rec.barriers;
  if (nm == 0) ++g_rec.execution_only;
  if (d & VK_PIPELINE_STAGE_HOST_BIT) {
    g_rec.host_src_stages = s;
    g_rec.host_src_access = nm ? m[0].srcAccessMask : 0;
    g_rec.host_dst_access = nm ? m[0].dstAccessMask : 0;
  }
  g_barrier(cb, s, d, f, nm, m, nb, b, ni, i);
}
// No compute pipeline is bound in these tests: the indirect dispatch is only noted.
void VKAPI_CALL noted_indirect(VkCommandBuffer, VkBuffer b, VkDeviceSize o) {
  ++g_rec.indirect;
  g_rec.indirect_buffer = b;
  g_rec.indirect_offset = o;
}

class Written : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = std::unique_lock<std::recursive_mutex>(nvn::gpu_lock());
    ASSERT_TRUE(nvn::init()) << run_log();
    g_copy = p_vkCmdCopyBuffer;
    g_barrier = p_vkCmdPipelineBarrier;
    g_indirect = p_vkCmdDispatchIndirect;
    p_vkCmdCopyBuffer = counting_copy;
    p_vkCmdPipelineBarrier = counting_barrier;
    p_vkCmdDispatchIndirect = noted_indirect;
    begin();
    guest_.resize(1 << 20);
    for (size_t k = 0; k < guest_.size(); ++k) guest_[k] = u8(k * 13 + 5);
    before_ = guest_;
  }
  void TearDown() override {
    if (cb_) finish();
    p_vkCmdCopyBuffer = g_copy;
    p_vkCmdPipelineBarrier = g_barrier;
    p_vkCmdDispatchIndirect = g_indirect;
    lock_.unlock();
    EXPECT_EQ(validation_errors(), "");
  }
  void begin() {
    cb_ = nvn::frame_begin(true);
    ASSERT_NE(cb_, nullptr);
    nvn::draw_begin_submit();
    g_rec = {};
  }
  // Queues the submission with the ranges' write-backs and waits for them.
  std::vector<WriteBack> finish() {
    std::vector<WriteBack> wbs = nvn::draw_take_write_backs();
    nvn::frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, wbs, true);
    nvn::frame_wait_all();
    cb_ = VK_NULL_HANDLE;
    return wbs;
  }
  // What a dispatch does to its storage: writes words on the GPU, then its barrier.
  void gpu_write(const Upload& u, u64 offset, u64 size, u32 word) {
    p_vkCmdFillBuffer(cb_, u.buffer, u.offset + offset, size, word);
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
                       VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT};
    g_barrier(cb_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0, nullptr, 0,
              nullptr);
  }
  u8* at(u64 offset) { return guest_.data() + offset; }
  // The guest bytes [from, to) hold `byte` each.
  void expect_bytes(u64 from, u64 to, u8 byte) {
    for (u64 k = from; k < to; ++k) ASSERT_EQ(guest_[k], byte) << k;
  }
  void expect_untouched(u64 from, u64 to) {
    for (u64 k = from; k < to; ++k) ASSERT_EQ(guest_[k], before_[k]) << k;
  }

  std::unique_lock<std::recursive_mutex> lock_;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  std::vector<u8> guest_, before_;
};

TEST_F(Written, TheSameBufferSharesItsCopyAndAReadBetweenOrdersTheNextWrite) {
  const Upload first = rp::written_bind(cb_, at(0x100), 256, 65536);
  ASSERT_NE(first.host, nullptr);
  EXPECT_EQ(std::memcmp(first.host, at(0x100), 256), 0);
  EXPECT_EQ(first.offset % 256, 0u);
  const Upload again = rp::written_bind(cb_, at(0x100), 256, 65536);
  EXPECT_EQ(again.buffer, first.buffer);
  EXPECT_EQ(again.offset, first.offset);
  EXPECT_EQ(g_rec.copies + g_rec.barriers, 0);

  // A draw reads what the first dispatch wrote, from the same copy.
  gpu_write(first, 0, 64, 0x5a5a5a5a);
  Upload read;
  ASSERT_TRUE(rp::written_read(cb_, at(0x100), 64, 64, 256, read));
  EXPECT_EQ(read.buffer, first.buffer);
  EXPECT_EQ(read.offset, first.offset);
  EXPECT_EQ(rp::read_upload(cb_, at(0x140), 32, 32, 16).offset, first.offset + 0x40);
  EXPECT_EQ(g_rec.copies, 0);
  const int barriers = g_rec.barriers;
  EXPECT_EQ(rp::written_bind(cb_, at(0x100), 256, 65536).offset, first.offset);
  EXPECT_EQ(g_rec.barriers - barriers, 1);
  EXPECT_EQ(g_rec.execution_only, 1);
  EXPECT_EQ(rp::written_bind(cb_, at(0x100), 256, 65536).offset, first.offset);
  EXPECT_EQ(g_rec.barriers - barriers, 1);  // no read since

  // Bytes away from every range are neither overlapping nor served from a copy.
  EXPECT_FALSE(rp::written_overlaps(at(0x200), 64));
  EXPECT_TRUE(rp::written_overlaps(at(0x1ff), 1));
  EXPECT_FALSE(rp::written_read(cb_, at(0x200), 64, 64, 16, read));
  const auto wbs = finish();
  ASSERT_EQ(wbs.size(), 1u);
  EXPECT_EQ(wbs[0].length, 256u);
  expect_bytes(0x100, 0x140, 0x5a);
  expect_untouched(0x140, 0x200);
  // The submission ends making every write visible to the host, which reads the copies
  // back (synchronization validation does not see host reads, so the barrier is checked).
  EXPECT_EQ(g_rec.host_src_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
  EXPECT_EQ(g_rec.host_src_access, VkAccessFlags(VK_ACCESS_MEMORY_WRITE_BIT));
  EXPECT_EQ(g_rec.host_dst_access, VkAccessFlags(VK_ACCESS_HOST_READ_BIT));
}

TEST_F(Written, OverlappingBindingsMergeIntoOneCopyHoldingTheGpuResults) {
  const Upload a = rp::written_bind(cb_, at(0), 100, 65536);
  gpu_write(a, 0, 100, 0x11111111);
  const int barriers = g_rec.barriers;
  const Upload b = rp::written_bind(cb_, at(50), 250, 65536);
  EXPECT_EQ(g_rec.copies, 1);
  EXPECT_EQ(g_rec.barriers - barriers, 1);
  EXPECT_EQ(b.offset % 256, 0u);
  gpu_write(b, 200, 48, 0x22222222);  // guest bytes [250, 298)
  // A binding inside the merged range, on the bind alignment, shares it.
  EXPECT_EQ(rp::written_bind(cb_, at(50), 100, 16).offset, b.offset);
  EXPECT_EQ(g_rec.copies, 1);
  const auto wbs = finish();
  ASSERT_EQ(wbs.size(), 1u);
  EXPECT_EQ(wbs[0].destination, at(0));
  EXPECT_EQ(wbs[0].length, 300u);
  expect_bytes(0, 100, 0x11);
  expect_untouched(100, 250);
  expect_bytes(250, 298, 0x22);
  expect_untouched(298, 0x1000);
}

TEST_F(Written, ABindingSpanningTwoRangesTakesBothAndTheirSnapshots) {
  const Upload a = rp::written_bind(cb_, at(0x1000), 64, 65536);
  const Upload b = rp::written_bind(cb_, at(0x1100), 64, 65536);
  gpu_write(a, 0, 32, 0x33333333);
  gpu_write(b, 0, 64, 0x44444444);
  // The guest changes bytes of the first range that the GPU left alone: the merged
  // snapshot keeps the bytes of the first binding, so the write-back leaves them be.
  std::memset(at(0x1030), 0x99, 16);
  rp::written_bind(cb_, at(0x1020), 0x100, 65536);
  EXPECT_EQ(g_rec.copies, 2);
  finish();
  expect_bytes(0x1000, 0x1020, 0x33);
  expect_untouched(0x1020, 0x1030);
  expect_bytes(0x1030, 0x1040, 0x99);
  expect_untouched(0x1040, 0x1100);
  expect_bytes(0x1100, 0x1140, 0x44);
}

// Also while a render pass is open: the copies that compose the read end it first.
TEST_F(Written, AReadHalfInsideARangeIsComposedOnTheGpu) {
  const Upload a = rp::written_bind(cb_, at(0x2000), 64, 65536);
  gpu_write(a, 0, 64, 0x55555555);
  const u64 target = 0x7D30000000;
  nvn::Texture& t = nvn::make<nvn::Texture>(target);
  t.target = 1;
  t.format = 37;
  t.levels = t.depth = 1;
  t.width = t.height = 16;
  t.render_target.store(1);
  ASSERT_NE(nvn::image_of(target), nullptr);
  nvn::Targets targets{};
  targets.colors[0] = target;
  targets.color_count = 1;
  nvn::begin_rendering(cb_, targets);
  ASSERT_TRUE(nvn::pass_open());
  Upload read;
  ASSERT_TRUE(rp::written_read(cb_, at(0x2020), 64, 256, 64, read));
  EXPECT_FALSE(nvn::pass_open());
  EXPECT_NE(read.offset, a.offset + 0x20);
  EXPECT_EQ(read.offset % 64, 0u);
  EXPECT_EQ(g_rec.copies, 1);
  // An unaligned view of one range is composed too.
  ASSERT_TRUE(rp::written_read(cb_, at(0x2004), 8, 16, 256, read));
  EXPECT_EQ(g_rec.copies, 2);
  Upload half;
  ASSERT_TRUE(rp::written_read(cb_, at(0x2020), 64, 256, 64, half));
  finish();
  for (u64 k = 0; k < 32; ++k) ASSERT_EQ(half.host[k], 0x55) << k;
  EXPECT_EQ(std::memcmp(half.host + 32, at(0x2040), 32), 0);
  for (u64 k = 64; k < 256; ++k) ASSERT_EQ(half.host[k], 0) << k;
  for (u64 k = 0; k < 8; ++k) ASSERT_EQ(read.host[k], 0x55) << k;
  nvn::destroy(target);
}

TEST_F(Written, AGuestWriteAfterADispatchReachesTheCopyAndSurvivesTheWriteBack) {
  const Upload a = rp::written_bind(cb_, at(0x3000), 128, 65536);
  gpu_write(a, 0, 128, 0x66666666);
  // An uniform update of bytes [8, 24) recorded after the dispatch.
  std::memset(at(0x3008), 0x77, 16);
  rp::written_cpu_write(cb_, at(0x3008), 16);
  Upload seen;
  ASSERT_TRUE(rp::written_read(cb_, at(0x3000), 32, 32, 16, seen));
  // A later dispatch writes over half of them again: that one wins.
  rp::written_bind(cb_, at(0x3000), 128, 65536);
  gpu_write(a, 16, 4, 0x88888888);
  finish();
  for (u64 k = 0; k < 8; ++k) EXPECT_EQ(seen.host[k], 0x66) << k;
  for (u64 k = 8; k < 16; ++k) EXPECT_EQ(seen.host[k], 0x77) << k;
  expect_bytes(0x3000, 0x3008, 0x66);
  expect_bytes(0x3008, 0x3010, 0x77);
  expect_bytes(0x3010, 0x3014, 0x88);
  expect_bytes(0x3014, 0x3018, 0x77);
  expect_bytes(0x3018, 0x3080, 0x66);
  EXPECT_EQ(test::run_log().find("lost at write-back"), std::string::npos);
}

// The counts of an indirect record in a range are cut on the GPU from its copy into space
// of their own: each to the device's limit, all three to zero once the submission's
// GPU-written counts pass its budget, which then holds for the rest of it.
TEST_F(Written, AnIndirectRecordInARangeIsCutFromTheCopy) {
  VkPhysicalDeviceProperties props{};
  p_vkGetPhysicalDeviceProperties(nvn::vk_physical(), &props);
  const u32* most = props.limits.maxComputeWorkGroupCount;
  const Upload a = rp::written_bind(cb_, at(0x4000), 64, 65536);
  Upload counts[4];
  EXPECT_FALSE(rp::written_indirect(cb_, at(0x4040), counts[0]));
  gpu_write(a, 0x10, 4, 3);
  gpu_write(a, 0x14, 8, 1);
  ASSERT_TRUE(rp::written_indirect(cb_, at(0x4010), counts[0]));
  gpu_write(a, 0x20, 4, 0xfffffff1);
  gpu_write(a, 0x24, 4, 2);
  gpu_write(a, 0x28, 4, 1);
  ASSERT_TRUE(rp::written_indirect(cb_, at(0x4020), counts[1]));
  // Half outside the range: the record is composed from both, and passes the budget.
  gpu_write(a, 0x3c, 4, 0xffffffff);
  std::memset(at(0x4040), 0xff, 8);
  ASSERT_TRUE(rp::written_indirect(cb_, at(0x403c), counts[2]));
  EXPECT_EQ(g_rec.copies, 1);
  ASSERT_TRUE(rp::written_indirect(cb_, at(0x4010), counts[3]));
  EXPECT_EQ(g_rec.indirect, 0);  // the dispatches read them later
  finish();
  auto words = [](const Upload& u) {
    std::vector<u32> w(3);
    std::memcpy(w.data(), u.host, 12);
    return w;
  };
  EXPECT_EQ(words(counts[0]), (std::vector<u32>{3, 1, 1}));
  EXPECT_EQ(words(counts[1]), (std::vector<u32>{most[0], 2, 1}));
  EXPECT_EQ(words(counts[2]), (std::vector<u32>{0, 0, 0}));
  EXPECT_EQ(words(counts[3]), (std::vector<u32>{0, 0, 0}));
}

TEST_F(Written, RangesAtTheEndOfGuestMemoryReadNothingPastIt) {
  // 64 KiB of memory followed by reserved pages that fault when touched.
  constexpr u64 kBase = 0x7F00000000, kCommitted = 0x10000;
  u8* end = region_end(kBase, kCommitted) + kCommitted;
  std::memset(end - 256, 0x10, 256);
  const Upload a = rp::written_bind(cb_, end - 64, 56, 65536);
  ASSERT_NE(a.host, nullptr);
  gpu_write(a, 0, 4, 0x12121212);
  rp::written_bind(cb_, end - 128, 120, 65536);  // merged: [end - 128, end - 8)
  // Reads that reach the last byte: the guest part is read up to it and no further.
  Upload read;
  ASSERT_TRUE(rp::written_read(cb_, end - 140, 140, 4096, 16, read));
  Upload counts;
  ASSERT_TRUE(rp::written_indirect(cb_, end - 12, counts));
  EXPECT_EQ(g_rec.copies, 3);
  std::memset(end - 12, 0x20, 4);
  rp::written_cpu_write(cb_, end - 12, 4);
  finish();
  for (u64 k = 0; k < 12; ++k) ASSERT_EQ(read.host[k], 0x10);
  EXPECT_EQ(read.host[140 - 64], 0x12);
  for (u64 k = 140; k < 4096; ++k) ASSERT_EQ(read.host[k], 0) << k;
  EXPECT_EQ(end[-64], 0x12);
  EXPECT_EQ(end[-12], 0x20);
}

TEST_F(Written, ATwentyMebibyteRangeWrittenAtItsEndReachesGuestMemory) {
  constexpr u64 kSize = 20 << 20;
  std::vector<u8> big(kSize, 0x01);
  const Upload a = rp::written_bind(cb_, big.data(), kSize, kSize);
  ASSERT_NE(a.host, nullptr);
  gpu_write(a, kSize - 64, 64, 0xabababab);
  const auto wbs = finish();
  ASSERT_EQ(wbs.size(), 1u);
  EXPECT_EQ(wbs[0].length, kSize);
  for (u64 k = kSize - 64; k < kSize; ++k) ASSERT_EQ(big[k], 0xab) << k;
  EXPECT_EQ(big[kSize - 65], 0x01);
}

TEST_F(Written, RangesEndWithTheSubmissionAndTheirCountsAreLogged) {
  rp::written_log();  // zeroes the counters
  rp::written_bind(cb_, at(0), 16, 65536);
  rp::written_bind(cb_, at(0), 16, 65536);
  rp::written_bind(cb_, at(8), 16, 65536);
  Upload read;
  rp::written_read(cb_, at(8), 4, 4, 4, read);
  const u64 binds = rp::written_bind_count();
  rp::written_count_bind();
  EXPECT_EQ(rp::written_bind_count(), binds + 1);
  rp::written_log();
  EXPECT_NE(test::run_log().find("nvn: compute ranges: 2 bindings of written copies, 1 merged, 0 reads composed on "
                                 "the GPU, 0 indirect"),
            std::string::npos);
  finish();
  begin();
  EXPECT_FALSE(rp::written_overlaps(at(0), 64));
  EXPECT_TRUE(nvn::draw_take_write_backs().empty());
}

// Kept apart: nothing is tracked, every read is the guest's bytes.
using WrittenSeparate = Written;

TEST_F(WrittenSeparate, NoRangeIsKept) {
  ASSERT_TRUE(rp::written_separate());
  const Upload a = rp::written_bind(cb_, at(0), 64, 256);
  ASSERT_NE(a.host, nullptr);
  EXPECT_EQ(std::memcmp(a.host, at(0), 64), 0);
  Upload read;
  EXPECT_FALSE(rp::written_overlaps(at(0), 64));
  EXPECT_FALSE(rp::written_read(cb_, at(0), 64, 64, 16, read));
  Upload counts;
  EXPECT_FALSE(rp::written_indirect(cb_, at(0), counts));
  EXPECT_TRUE(nvn::draw_take_write_backs().empty());
}

// Write-backs by comparison, on the CPU alone.
struct WriteBackCase {
  const char* what;
  u64 length;
  std::vector<u64> gpu_changed;    // bytes the GPU changed
  std::vector<u64> guest_changed;  // bytes the guest changed meanwhile
  std::vector<u64> written;        // bytes that get the GPU's value
};

std::vector<u8> applied(const WriteBackCase& c, bool snapshot) {
  std::vector<u8> guest(c.length), gpu(c.length);
  for (u64 k = 0; k < c.length; ++k) guest[k] = gpu[k] = u8(k);
  auto snap = std::make_shared<std::vector<u8>>(guest);
  for (u64 k : c.gpu_changed) gpu[k] = 0xee;
  for (u64 k : c.guest_changed) guest[k] = 0xdd;
  nvn::apply_write_back(WriteBack{gpu.data(), guest.data(), c.length, snapshot ? snap : nullptr});
  return guest;
}

const WriteBackCase kWriteBacks[] = {
    {"byte 13 of 16: its 4-byte half", 16, {13}, {0, 8, 12}, {12, 13, 14, 15}},
    {"13 bytes: a unit and single bytes", 13, {2, 9, 12}, {1, 10}, {0, 1, 2, 3, 9, 12}},
    {"nothing changed", 16, {}, {3}, {}},
    {"across a 64-byte block", 200, {63, 64, 199}, {60, 70, 198}, {60, 61, 62, 63, 64, 65, 66, 67, 196, 197, 198, 199}},
};

TEST(WriteBack, OnlyTheHalvesTheGpuChangedAreWritten) {
  for (const WriteBackCase& c : kWriteBacks) {
    const std::vector<u8> out = applied(c, true);
    for (u64 k = 0; k < c.length; ++k) {
      const bool gpu = std::find(c.gpu_changed.begin(), c.gpu_changed.end(), k) != c.gpu_changed.end();
      const bool guest = std::find(c.guest_changed.begin(), c.guest_changed.end(), k) != c.guest_changed.end();
      const bool written = std::find(c.written.begin(), c.written.end(), k) != c.written.end();
      const u8 want = written ? (gpu ? 0xee : u8(k)) : guest ? 0xdd : u8(k);
      EXPECT_EQ(out[k], want) << c.what << ", byte " << k;
    }
  }
}

TEST(WriteBack, WithoutASnapshotEverythingIsWritten) {
  const std::vector<u8> out = applied(kWriteBacks[0], false);
  for (u64 k = 0; k < 16; ++k) EXPECT_EQ(out[k], k == 13 ? 0xee : u8(k)) << k;
}

// NX_WRITE_BACK_WHOLE.
TEST(WriteBackWhole, EverythingIsWritten) {
  for (const WriteBackCase& c : kWriteBacks) {
    const std::vector<u8> out = applied(c, true);
    for (u64 k = 0; k < c.length; ++k) {
      const bool gpu = std::find(c.gpu_changed.begin(), c.gpu_changed.end(), k) != c.gpu_changed.end();
      EXPECT_EQ(out[k], gpu ? 0xee : u8(k)) << c.what << ", byte " << k;
    }
  }
}

}  // namespace
}  // namespace nx::test
