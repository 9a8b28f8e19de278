// Draw snapshots and snapshot follow: pictures of the target after chosen draws, crops,
// raw copies, the formats a snapshot refuses, the per-submission memory cap and a
// submission that did not run (each switch an entry of its own in tests.cmake).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/diag/diag_parse.h"
#include "nvn/front/frame_counter.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"
#include "tests/replay/gpu_diag_fixture.h"
#include "vk/vk_gen.h"

namespace nx::test {
namespace {

using ull = unsigned long long;

std::string snap_path(u64 id, const char* ext) {
  char name[48];
  std::snprintf(name, sizeof name, "/00000_%llx.%s", ull(id), ext);
  return frames_dir() + name;
}

Picture flat(u32 w, u32 h, u8 r, u8 g, u8 b) {
  Picture p;
  p.width = w;
  p.height = h;
  for (u32 i = 0; i < w * h; ++i) p.rgb.insert(p.rgb.end(), {r, g, b});
  return p;
}

Picture region_of(const Picture& p, const nvn::Region& r) {
  Picture out;
  out.width = r.w;
  out.height = r.h;
  for (u32 y = r.y; y < r.y + r.h; ++y) out.rgb.insert(out.rgb.end(), p.at(r.x, y), p.at(r.x, y) + u64(r.w) * 3);
  return out;
}

size_t files_in(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

class GpuSnap : public GpuDiag {
 protected:
  void SetUp() override {
    GpuDiag::SetUp();
    clear_frames();
  }
  void expect_picture(u64 id, const Picture& want, const char* name) {
    Picture got;
    EXPECT_TRUE(read_ppm(snap_path(id, "ppm"), got)) << name;
    EXPECT_EQ(pictures_differ(got, want, 0, name), 0u) << name;
  }
  // A 16 x 16 R32_UINT texture of words x + 16 y, at `address`.
  u64 integer_texture(u64 address, std::vector<u8>& bytes) {
    bytes.resize(16 * 16 * 4);
    for (u32 i = 0; i < 256; ++i) std::memcpy(&bytes[i * 4], &i, 4);
    return texture_with(address, 16, 16, kR32Uint, bytes, true);
  }
  void snapshot(u64 texture, u64 id) {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    VkCommandBuffer cb = begin_work();
    nvn::debug_snapshot(cb, image(texture), id);
    end_work();
    nvn::debug_snapshots_write();
  }
};

// NX_SNAP_DRAWS=1,2: the run's first two draws, B's green then A's sampled red.
TEST_F(GpuSnap, DrawsShowTheTargetAfterEach) {
  ASSERT_EQ(nvn::replay::g_stats[nvn::replay::kStatPerformed], 0u) << "the entry names the run's first draws";
  make_textures();
  submit_draws(target_, source_, {bind(b_), draw_of(3), bind(a_), draw_of(3)});
  expect_picture(1, flat(16, 16, 0, 255, 0), "after_draw_1");
  expect_picture(2, picture_of(read(target_), 16, 16), "after_draw_2");
  EXPECT_EQ(read(target_)[0], rgba8(255, 0, 0, 255));
  EXPECT_EQ(files_in(frames_dir()), 2u);
}

// Without NX_SNAP_RAW an integer target cannot be blitted into 8-bit RGBA: no file, a line.
TEST_F(GpuSnap, IntegerTargetIsSkippedWithALine) {
  std::vector<u8> bytes;
  const u64 t = integer_texture(0x7E20000000, bytes);
  snapshot(t, 0x77);
  EXPECT_EQ(count_of(new_log(), "nvn: snapshot 77 skipped: VkFormat 98 is an integer format"), 1u);
  EXPECT_EQ(files_in(frames_dir()), 0u);
}

// NX_SNAP_RAW=1: an R32_UINT target as its words, in a folder the snapshot makes.
TEST_F(GpuSnap, RawIntegerTargetKeepsItsWords) {
  std::vector<u8> bytes;
  const u64 t = integer_texture(0x7E20000100, bytes);
  snapshot(t, 0x78);
  const std::vector<u8> raw = file_bytes(snap_path(0x78, "raw"));
  ASSERT_EQ(raw.size(), 12u + bytes.size());
  const u32 header[3] = {16, 16, u32(VK_FORMAT_R32_UINT)};
  EXPECT_EQ(std::memcmp(raw.data(), header, 12), 0);
  EXPECT_EQ(std::memcmp(raw.data() + 12, bytes.data(), bytes.size()), 0);
}

// NX_SNAP_DRAWS=1 with NX_SNAP_CROP: the region of a patterned target that the crop
// names, the origin inside and the size at least one texel (entries for each crop).
TEST_F(GpuSnap, CropCopiesItsRegion) {
  ASSERT_EQ(nvn::replay::g_stats[nvn::replay::kStatPerformed], 0u);
  std::vector<u8> bytes;
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) bytes.insert(bytes.end(), {u8(x * 16), u8(y * 16), 100, 255});
  const u64 target = texture_with(0x7E20000200, 16, 16, kRgba8, bytes, true);
  make_textures();
  // B paints only the top-left 2 x 2 texels.
  submit_draws(target, source_, {bind(b_), viewport(0, 0, 2, 2), draw_of(3)});
  const std::string text = plat::env("NX_SNAP_CROP").value_or("");
  const nvn::Region r = nvn::crop_region(nvn::parse_crop(text), 16, 16);
  if (text == "0.5,0.5,1,1") {
    EXPECT_EQ((std::vector<u32>{r.x, r.y, r.w, r.h}), (std::vector<u32>{8, 8, 8, 8}));
  }
  const Picture all = picture_of(read(target), 16, 16);
  EXPECT_EQ(all.at(0, 0)[1], 255) << "B drew";
  expect_picture(1, region_of(all, r), ("crop_" + text).c_str());
}

// NX_SNAP_FOLLOW=A@3, NX_SNAP_FOLLOW_COUNT=2 and a trigger file made after three draws.
TEST_F(GpuSnap, FollowByDrawWaitsForItsTrigger) {
  const std::string trigger = plat::env("NX_SNAP_TRIGGER_FILE").value_or("");
  ASSERT_FALSE(trigger.empty());
  std::remove(trigger.c_str());
  make_textures();
  submit_draws(target_, source_, {bind(a_), draw_of(3), draw_of(3), draw_of(3)});
  EXPECT_EQ(count_of(new_log(), "follow:"), 0u);
  std::fclose(std::fopen(trigger.c_str(), "wb"));
  submit_draws(target_, source_, {bind(a_), draw_of(3), draw_of(3), draw_of(3), draw_of(3)});
  std::remove(trigger.c_str());
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, "widescreen snapshots: trigger received"), 1u) << log;
  char line[160];
  for (u64 draw : {4, 5}) {
    std::snprintf(line, sizeof line, "follow: draw %llu vs %s fs %s t0=%llx(4x4 f25 rt)", ull(draw), kVs, kFsA,
                  ull(source_));
    EXPECT_EQ(count_of(log, line), 1u) << line << "\n" << log;
  }
  EXPECT_EQ(count_of(log, "follow: draw"), 2u) << log;
  expect_picture(4, flat(16, 16, 255, 0, 0), "follow_4");
  expect_picture(5, flat(16, 16, 255, 0, 0), "follow_5");
  EXPECT_EQ(files_in(frames_dir()), 2u);
}

// NX_SNAP_FOLLOW=B@f2, NX_SNAP_FOLLOW_COUNT=3: from presented frame 2 on, B's draws on
// the target it first draws on there; draws on other targets are not counted.
TEST_F(GpuSnap, FollowByFrameStaysOnItsTarget) {
  make_textures();
  const u64 other = uw_texture(8, 8, 0, true);
  g_frame.store(1);
  submit_draws(target_, source_, {bind(b_), draw_of(3)});
  EXPECT_EQ(count_of(new_log(), "follow:"), 0u);
  g_frame.store(2);
  submit_draws(target_, source_, {bind(b_), draw_of(3), set_targets({other}, 0), draw_of(3),
                                  set_targets({target_}, 0), draw_of(3), draw_of(3), draw_of(3)});
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, "follow: draw"), 3u) << log;
  EXPECT_EQ(count_of(log, "follow: draw 3 "), 0u) << "draw 3 is on the other target\n" << log;
  for (u64 draw : {2, 4, 5}) expect_picture(draw, flat(16, 16, 0, 255, 0), "follow_frame");
  EXPECT_EQ(files_in(frames_dir()), 3u);
}

// NX_SNAP_FOLLOW of A with a count of 5000 (raw) on a 2048 x 2048 target: 32 MiB of
// scratch a snapshot, so 16 fit under the cap; the rest are dropped with one line.
TEST_F(GpuSnap, QueuedSnapshotsStopAtTheCap) {
  make_textures();
  const u64 big = uw_texture(2048, 2048, 0, true);
  std::vector<nvn::Cmd> cmds{bind(a_), viewport(0, 0, 1, 1)};
  for (int i = 0; i < 20; ++i) cmds.push_back(draw_of(3));
  submit_draws(big, source_, cmds);
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, "follow: draw"), 20u);
  EXPECT_EQ(count_of(log, "nvn: snapshots over 512 MiB in one submission: the rest are dropped"), 1u) << log;
  EXPECT_EQ(files_in(frames_dir()), 16u);
  clear_frames();
}

// NX_SNAP_FOLLOW=B@0 with COUNT=2, MAIN_TARGET, SKIP_FS=A and NOSNAP: only a 1920 x 1080
// target is chosen, A's draws there neither show nor count, and nothing is written.
TEST_F(GpuSnap, FollowSwitchesChooseSkipAndLogOnly) {
  ASSERT_EQ(nvn::replay::g_stats[nvn::replay::kStatPerformed], 0u);
  make_textures();
  const u64 main = uw_texture(1920, 1080, 0, true);
  submit_draws(target_, source_, {bind(b_), draw_of(3)});
  submit_draws(main, source_, {viewport(0, 0, 1, 1), bind(b_), draw_of(3), bind(a_), draw_of(3), bind(b_), draw_of(3),
                               draw_of(3)});
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, "follow: draw"), 2u) << log;
  EXPECT_EQ(count_of(log, "follow: draw 2 "), 1u) << log;
  EXPECT_EQ(count_of(log, "follow: draw 4 "), 1u) << log;
  EXPECT_EQ(files_in(frames_dir()), 0u);
}

VkResult VKAPI_CALL failing_submit(VkQueue, u32, const VkSubmitInfo*, VkFence) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// NX_SNAP_DRAWS=2, NX_GPU_PROFILE=1, NX_ZERO_DRAWS=1: a submission whose queue submit
// fails writes no snapshot and adds nothing to the totals, though the query pools still
// hold the previous submission's results.
TEST_F(GpuSnap, ASubmissionThatDidNotRunGivesNoResults) {
  ASSERT_EQ(nvn::replay::g_stats[nvn::replay::kStatPerformed], 0u);
  make_textures();
  submit_draws(target_, source_, {bind(b_), draw_of(3)});
  nvn::gpu_profile_log(60);
  nvn::zero_draws_log();
  const std::string ran = new_log();
  EXPECT_EQ(count_of(ran, "in all, 0 labels"), 0u) << "the first submission ran and was profiled\n" << ran;
  EXPECT_EQ(count_of(ran, "zero draws: 0 of 1 shader pairs"), 1u) << ran;
  const PFN_vkQueueSubmit real = vk::p_vkQueueSubmit;
  vk::p_vkQueueSubmit = failing_submit;
  submit_draws(target_, source_, {bind(b_), draw_of(3)});
  vk::p_vkQueueSubmit = real;
  nvn::gpu_profile_log(60);
  nvn::zero_draws_log();
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, "in all, 0 labels"), 1u) << log;
  EXPECT_EQ(count_of(log, "zero draws: 0 of 0 shader pairs"), 1u) << log;
  EXPECT_EQ(files_in(frames_dir()), 0u);
}

}  // namespace
}  // namespace nx::test
