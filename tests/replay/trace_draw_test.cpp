// The draw tracer, each switch in an entry of its own: the main trace's count, filters,
// trigger file and detail lines, geometry statistics and dump files, the huge-draw
// warning, the probes of chosen draws, and the frame signature fed by real draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "game/guest_shaders.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/diag/trace_draw.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "tests/replay/guest_pools.h"
#include "tests/replay/uw_fixture.h"
#include "tests/support/guest_objects.h"

namespace nx::test {
namespace {

using nvn::replay::g_state;
using ull = unsigned long long;

// The tracer prints these keys after "fs " for the fixture's programs A and B, and the trace and
// signature lines are matched against them.
constexpr const char* kFsA = "8e449de889b11533";  // samples slot 0
constexpr const char* kFsB = "8217c12a3e2415d5";  // writes green
// The address NX_TRACE_TARGET names in the filter test, where a target is created at it.
constexpr u64 kNamedTarget = 0x7e0000f000;
constexpr u32 kRgb32f = 34, kDepth32 = 51;
// Host memory behind the geometry probe's pool; guest reads past kRegion + kRegionSize fault.
constexpr u64 kRegion = 0x7fc0000000, kRegionSize = 0x10000;

// Lowercase hex without a prefix, the form the tracer prints addresses in, such as 7e0000f000.
std::string hex(u64 v) {
  char b[32];
  std::snprintf(b, sizeof b, "%llx", ull(v));
  return b;
}

// Lines of `text` that contain `what`.
std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
  // Splits on '\n'. A last line without a newline still counts, and a trailing newline adds no
  // empty line.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.find(what) != std::string::npos) out.push_back(line);
    at = end + 1;
  }
  return out;
}

std::string file_text(const std::string& path) {
  // Reads the whole file as bytes. A missing file reads as an empty string, which the size checks
  // rely on.
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class TraceDraws : public UwFixture {
 protected:
  void SetUp() override {
    // Sets channel_mask for stage 0 and builds programs A and B. It then logs a marker and records
    // where the log ends, so new_log starts after setup's output.
    UwFixture::SetUp();
    nvn::replay::g_state.channel_mask[0] = 0xf;
    a_ = keyed_program(5, kCoverSample);
    b_ = keyed_program(6, kCoverGreen);
    nx::log("test: draw traces");
    log_at_ = run_log().size();
  }
  std::string new_log() {
    // Returns only what was logged since the last call and moves the start forward, so each call
    // consumes its text.
    const std::string all = run_log();
    const std::string out = all.substr(log_at_);
    log_at_ = all.size();
    return out;
  }
  // The tracer called as the draw path calls it, as draw number `number`.
  void trace(u64 number, const nvn::Targets& targets, const nvn::ShaderInfo* vs, const nvn::ShaderInfo* fs,
             const nvn::Cmd& cmd, std::vector<const nvn::DescriptorBinding*> bindings = {},
             std::vector<u64> handles = {}) {
    // The tracer takes its draw number from the performed counter, so that counter is set first.
    // Every binding is attributed to fs, 4 is passed as the mode, and the indexed flag comes from
    // the op.
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    nvn::replay::g_stats[nvn::replay::kStatPerformed] = number;
    std::vector<const nvn::ShaderInfo*> stages(bindings.size(), fs);
    nvn::replay::trace_draw(targets, 4, cmd.op == nvn::Cmd::DrawElements, cmd, vs, fs, stages, bindings, handles);
  }
  static nvn::Targets targets(std::vector<u64> colours, u64 depth = 0) {
    // One colour target per entry, in order, plus an optional depth target.
    nvn::Targets t{};
    for (size_t k = 0; k < colours.size(); ++k) t.colors[k] = colours[k];
    t.color_count = u32(colours.size());
    t.depth = depth;
    return t;
  }
  static nvn::Cmd arrays(u32 count, s32 instances = 1) {
    // The count goes in i[1] and the instances in i[3], the fields the tracer reads for
    // non-indexed draws.
    nvn::Cmd c;
    c.op = nvn::Cmd::DrawArrays;
    c.i[1] = s32(count);
    c.i[3] = instances;
    return c;
  }
  static nvn::Cmd elements(u64 address, u32 count, s32 instances = 1) {
    // The index buffer address goes in a[0], the count in i[0] and the instances in i[3].
    nvn::Cmd c;
    c.op = nvn::Cmd::DrawElements;
    c.mask = 1;  // 16-bit
    c.a[0] = address;
    c.i[0] = s32(count);
    c.i[3] = instances;
    return c;
  }
  // `texture` at slot `slot` of the fixture's texture pool; the handle names sampler 1.
  u64 handle_of(u64 texture, u32 slot, u32 sampler = 1) {
    // Registers as the guest does and points the state at the fixture's pools. The handle packs
    // slot and sampler, so slot 1 with sampler 1 gives 0x100001, printed as t0=100001.
    CPU cpu{};
    cpu.x[0] = textures_;
    cpu.x[1] = slot;
    cpu.x[2] = texture;
    nx::hle_lookup("nvnTexturePoolRegisterTexture")(cpu);
    g_state.texture_pool = textures_;
    g_state.sampler_pool = samplers_;
    return slot | u64(sampler) << 20;
  }

  u64 a_ = 0, b_ = 0;
  size_t log_at_ = 0;
};

// NX_TRACE_DRAWS=0, NX_TRACE_COUNT=3 and the detail switches, through real submissions.
TEST_F(TraceDraws, CountDrawsWithTheirDetailsFirst) {
  // Five draws are submitted, but NX_TRACE_COUNT=3 lets only three through.
  const u64 target = uw_texture(16, 16, 0, true), source = uw_texture(4, 4, 0, true);
  new_log();
  submit_draws(target, source, {bind(a_), draw_of(3), draw_of(3), draw_of(3), draw_of(3), draw_of(3)});
  const std::string log = new_log();
  const std::vector<std::string> draws = lines_with(log, "draw ");
  // Other lines also contain "draw ", so only lines starting with it count as trace lines; rfind
  // at position 0 is a prefix test.
  std::vector<std::string> traced;
  for (const std::string& l : draws)
    if (l.rfind("draw ", 0) == 0) traced.push_back(l);
  ASSERT_EQ(traced.size(), 3u) << log;
  EXPECT_NE(traced[0].find(std::string("fs ") + kFsA + " mode 4 arrays count 3 x1 targets 1:" + hex(target)),
            std::string::npos)
      << traced[0];
  EXPECT_NE(traced[0].find(" t0=100001:" + hex(source) + "(4x4 f25 rt)"), std::string::npos) << traced[0];
  // Each traced draw's own lines come right before it, ending with the state.
  size_t from = 0;
  // before holds the text from the previous trace line to this one and ends with a newline.
  // rfind('\n', size - 2) therefore finds the start of its last line, which must be the viewport
  // line, since the state comes just before each draw line.
  for (const std::string& l : traced) {
    const size_t at = log.find(l, from);
    const std::string before = log.substr(from, at - from);
    EXPECT_NE(before.find("  sampler for t0: "), std::string::npos) << before;
    EXPECT_NE(before.find("  fs constants "), std::string::npos) << before;
    EXPECT_EQ(before.rfind("  viewport "), before.rfind('\n', before.size() - 2) + 1) << before;
    from = at + l.size();
  }
}

// NX_TRACE_DRAWS=0, NX_TRACE_COUNT=1, NX_TRACE_TARGET=7e0000f000, NX_TRACE_FS_HASH=B's key.
TEST_F(TraceDraws, FilteredDrawsDoNotUseUpTheCount) {
  // Three submissions: the named target with A, the other target with B, then the named target
  // with B twice. Only the third's first draw matches both filters. It is traced because the
  // filtered draws before it did not use up the count of one.
  const u64 named = uw_texture(16, 16, 0, true, kNamedTarget), other = uw_texture(16, 16, 0, true);
  const u64 source = uw_texture(4, 4, 0, true);
  new_log();
  submit_draws(named, source, {bind(a_), draw_of(3)});   // another fragment shader
  submit_draws(other, source, {bind(b_), draw_of(3)});   // another target
  submit_draws(named, source, {bind(b_), draw_of(3), draw_of(3)});
  const std::string log = new_log();
  std::vector<std::string> traced;
  for (const std::string& l : lines_with(log, " targets "))
    if (l.rfind("draw ", 0) == 0) traced.push_back(l);
  ASSERT_EQ(traced.size(), 1u) << log;
  EXPECT_NE(traced[0].find(std::string("fs ") + kFsB), std::string::npos);
  EXPECT_NE(traced[0].find("targets 1:7e0000f000"), std::string::npos);
}

// NX_TRACE_DRAWS=0 with NX_TRACE_TRIGGER_FILE.
TEST_F(TraceDraws, ATriggerFileStartsTracingAtTheNextMultipleOf500) {
  // The switch must name a path. The file is removed first so one left by another run cannot start
  // tracing early.
  const std::string trigger = plat::env("NX_TRACE_TRIGGER_FILE").value_or("");
  ASSERT_FALSE(trigger.empty());
  std::remove(trigger.c_str());
  nvn::ShaderInfo vs, fs;
  vs.key = "0000000000000001";
  fs.key = "0000000000000002";
  const nvn::Targets none{};
  // Draws 500 and 999 come before the file exists and are not traced.
  for (u64 n : {500, 999}) trace(n, none, &vs, &fs, arrays(3));
  EXPECT_EQ(lines_with(new_log(), "draw ").size(), 0u) << "no trigger file yet";
  FILE* f = std::fopen(trigger.c_str(), "wb");
  ASSERT_NE(f, nullptr) << trigger;
  std::fclose(f);
  // With the file present, draws 1001 and 1250 are still skipped. Tracing starts at 1500, the next
  // multiple of 500, and continues with 1501.
  for (u64 n : {1001, 1250, 1500, 1501}) trace(n, none, &vs, &fs, arrays(3));
  const std::string log = new_log();
  // Removed so later runs start without it.
  std::remove(trigger.c_str());
  EXPECT_NE(log.find("widescreen trace: trigger received at draw 1500 frame "), std::string::npos) << log;
  std::vector<std::string> traced;
  for (const std::string& l : lines_with(log, " targets "))
    if (l.rfind("draw ", 0) == 0) traced.push_back(l.substr(0, 10));
  // The first ten characters, "draw NNNN:", identify each traced draw.
  EXPECT_EQ(traced, (std::vector<std::string>{"draw 1500:", "draw 1501:"})) << log;
}

// Always on: draws over 262,144 elements, over 1024 instances, or over 1,048,576 of both
// (counted in 32 bits); 40 lines in all.
TEST_F(TraceDraws, HugeDrawsAreReportedOnceEachUpToForty) {
  // 300000 indexed elements is over 262,144, while 262,144 is not. 1025 instances is over 1024,
  // while 1024 is not. 1100 x 1000 = 1,100,000 is over 1,048,576, while 1000 x 1024 = 1,024,000 is
  // not.
  const nvn::Targets none{};
  const struct {
    nvn::Cmd cmd;
    bool huge;
  } cases[] = {
      {elements(0x1000, 300000), true}, {arrays(262144), false},     {arrays(3, 1025), true},
      {arrays(3, 1024), false},          {arrays(1100, 1000), true}, {arrays(1000, 1024), false},
  };
  u64 number = 100;
  for (const auto& c : cases) {
    trace(++number, none, nullptr, nullptr, c.cmd);
    const std::string log = new_log();
    EXPECT_EQ(count_of(log, "nvn: huge draw " + std::to_string(number) + ":"), c.huge ? 1u : 0u) << log;
  }
  // With no shaders, the tracer prints "-" for each.
  EXPECT_NE(run_log().find("nvn: huge draw 101: vs - fs - indexed count 300000 x1"), std::string::npos);
  // Three draws above were reported, so of 45 more huge draws only 37 are, bringing the total to
  // 40.
  for (int k = 0; k < 45; ++k) trace(++number, none, nullptr, nullptr, arrays(3, 2000));
  EXPECT_EQ(count_of(new_log(), "nvn: huge draw "), 37u) << "40 in all";
}

// Guest memory for the geometry probe: a pool whose last bytes end where reads fault.
u64 geometry_gpu() {
  // Static so the pool is made once and reused by every test in the process that probes geometry.
  // region(offset) and gpu + offset name the same byte.
  static u64 gpu = 0;
  if (!gpu) gpu = pool_at(0x67400000, reinterpret_cast<u64>(region_end(kRegion, kRegionSize)), kRegionSize).gpu;
  return gpu;
}
u8* region(u64 offset) { return reinterpret_cast<u8*>(kRegion + offset); }

// NX_TRACE_DRAWS=0, NX_TRACE_GEOMETRY and NX_TRACE_GEOMETRY_DUMP.
TEST_F(TraceDraws, GeometryStatisticsAndDumpsThatKeepOldFiles) {
  // The index range is 0 to 7. Index 3 names a NaN vertex and index 7 lies past the four-vertex
  // buffer, leaving four indices, which matches valid=4. The bounds come from vertices 0 to 2: x
  // 1, -4, 7; y 2, 5, -8; z 3, 6, 9.
  const u64 gpu = geometry_gpu();
  const u16 indices[6] = {0, 1, 2, 3, 1, 7};  // vertex 3 is not finite, 7 past the buffer
  std::memcpy(region(0x100), indices, sizeof indices);
  const float positions[4][3] = {{1, 2, 3}, {-4, 5, 6}, {7, -8, 9}, {NAN, 0, 0}};
  std::memcpy(region(0x200), positions, sizeof positions);
  // c6's bytes are 1 to 64, so a later change to its first byte would show in the dump file.
  for (u32 k = 0; k < 64; ++k) region(0x400)[k] = u8(k + 1);
  nvn::ShaderInfo vs;
  vs.key = "9e0000000000000a";
  nvn::ShaderIo io;
  io.location = 0;
  vs.reflection.inputs = {io};
  g_state.attribs = {{kRgb32f, 0, 0}};
  g_state.streams = {{12, 0}};
  g_state.vertex[0] = {gpu + 0x200, sizeof positions};
  // uniform[0][3] and uniform[0][4] are the vertex stage's c6 and c7.
  g_state.uniform[0][3] = {gpu + 0x400, 64};                 // c6
  // Starts 32 bytes before the region's end with a claimed size of 0x10000, so the dump is cut to
  // those 32 bytes.
  g_state.uniform[0][4] = {gpu + kRegionSize - 32, 0x10000};  // c7 across the end
  // Old dumps for draws 7 and 8 are removed so this run's writes can be counted.
  const std::string root = plat::data_root();
  for (const char* draw : {"7", "8"})
    for (const char* part : {"indices", "vertex0", "vertex1", "c6", "c7"})
      std::remove((root + "/terrain-" + draw + "-" + part + ".bin").c_str());
  const std::string old_indices = root + "/terrain-7-indices.bin";
  {
    // A file already holds the name the indices dump would take and must be left alone, so draw 7
    // writes three dumps, not four.
    std::ofstream(old_indices, std::ios::binary) << "an earlier run";
  }
  trace(7, {}, &vs, nullptr, elements(gpu + 0x100, 6));
  std::string log = new_log();
  EXPECT_NE(log.find("terrain gpu overlap: indices=0 separate=0\nterrain gpu overlap: vertex0=0\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("terrain geometry: index count=6 size=2 base=0 min=0 max=7\n"), std::string::npos) << log;
  EXPECT_NE(log.find("terrain geometry: loc=0 format=22 vkformat=106 stream=0 offset=0 stride=12"), std::string::npos)
      << log;
  EXPECT_NE(log.find("terrain geometry: loc=0 valid=4 min=-4,-8,3 max=7,5,9 (guest memory)"), std::string::npos)
      << log;
  EXPECT_EQ(file_text(old_indices), "an earlier run");
  EXPECT_EQ(file_text(root + "/terrain-7-vertex0.bin"), std::string(reinterpret_cast<const char*>(positions), 48));
  EXPECT_EQ(file_text(root + "/terrain-7-c6.bin"), std::string(reinterpret_cast<const char*>(region(0x400)), 64));
  EXPECT_EQ(file_text(root + "/terrain-7-c7.bin").size(), 32u) << "cut where guest memory ends";
  EXPECT_EQ(count_of(log, "terrain dump: "), 3u) << log;
  // The same draw number again (a second run) writes nothing over the first one's files.
  region(0x400)[0] = 0xee;
  // Every name is now taken, so nothing is written, and c6's file still starts with 1 rather than
  // 0xee.
  trace(7, {}, &vs, nullptr, elements(gpu + 0x100, 6));
  EXPECT_EQ(count_of(new_log(), "terrain dump: "), 0u);
  EXPECT_EQ(u8(file_text(root + "/terrain-7-c6.bin")[0]), 1);

  // A name taken between the look and the write (here a link to a file not there yet):
  // the exclusive creation writes nothing through it.
  const std::string taken = root + "/terrain-9-c6.bin", behind = root + "/terrain-9-elsewhere.bin";
  std::remove(taken.c_str());
  std::remove(behind.c_str());
  // taken is a link to a file that does not exist. Creating taken exclusively fails, so nothing
  // reaches behind.
  std::filesystem::create_symlink(behind, taken);
  nvn::replay::dump_part(9, "c6", region(0x400), 64);
  EXPECT_FALSE(std::filesystem::exists(behind));
  std::remove(taken.c_str());
  // Discards what dump_part logged.
  new_log();

  // 1000 indices asked for where guest memory holds two: the statistics cover those.
  const u16 last[2] = {3, 1};
  // The last four bytes before the fault hold indices 3 and 1. A 1000-index draw there reads just
  // those two, giving min 1, max 3 and a 4-byte dump.
  std::memcpy(region(kRegionSize - 4), last, 4);
  trace(8, {}, &vs, nullptr, elements(gpu + kRegionSize - 4, 1000));
  log = new_log();
  EXPECT_NE(log.find("terrain geometry: index count=1000 size=2 base=0 min=1 max=3\n"), std::string::npos) << log;
  EXPECT_EQ(file_text(root + "/terrain-8-indices.bin").size(), 4u);
}

// The glyph probe against a test atlas: a 64 x 64 texture whose bytes are 0 but for a
// 4 x 4 block of 9s at (62, 62), read around the records' centres at the atlas edge.
TEST_F(TraceDraws, GlyphWindowsStayInsideTheAtlas) {
  // The loops fill x and y 60 to 63 with 9, sixteen texels in the atlas's last corner.
  const u64 gpu = geometry_gpu();
  // Static so the atlas object's data pointer stays valid after the test.
  static std::vector<u8> texels(64 * 64);
  for (u32 y = 60; y < 64; ++y)
    for (u32 x = 60; x < 64; ++x) texels[y * 64 + x] = 9;
  nvn::Texture& atlas = nvn::make<nvn::Texture>(0x7e000ee000);
  atlas.width = atlas.height = 64;
  atlas.data = texels.data();
  atlas.storage_size = texels.size();
  // Two records of 16 floats each. Record 0's floats 4 to 7 of 1.0 put its centre at 63,63, and
  // record 1's 1e30 in floats 4 and 6 puts it at 63,0. Each window reads 41 x 41 = 1681 texels at
  // either centre, so at 63,63 it holds all sixteen 9s and at 63,0 none.
  float records[32] = {};
  records[4] = records[5] = records[6] = records[7] = 1.0f;  // centre at the far corner
  records[16 + 4] = records[16 + 6] = 1e30f;                 // far outside: clamped
  std::memcpy(region(0x800), records, sizeof records);
  g_state.storage[0][0] = {gpu + 0x800, sizeof records};
  nvn::replay::trace_glyphs(0x7e000ee000);
  // Cleared so later tests do not see the records buffer.
  g_state.storage[0][0] = {};
  const std::string log = new_log();
  EXPECT_NE(log.find("  glyph 0 atlas memory at 63,63: 16 of 1681 non-zero, max 9\n  glyph 0: 00000000"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  glyph 1 atlas memory at 63,0: 0 of 1681 non-zero, max 0"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "atlas memory at"), 2u);
}

// One draw made for each probe; with its switch set (one entry each) a probe logs on its
// own draw and on no other.
TEST_F(TraceDraws, EachProbeLogsOnItsOwnDraw) {
  // Each target or binding prepares one probe's draw: scene for the scene uniforms, cube for cube
  // draws, the depth-compare binding for shadows, and the aux shaders for shadow aux. The shadow
  // map, used as a depth target, is for shadow writes. small's offset 0x40000 appears in the aux
  // line as "offset 40000".
  const u64 plain = uw_texture(16, 16, 0, true), scene = texture(1360, 765, kRgba8, true);
  const u64 cube = texture(8, 8, kRgba8, true, 8), small = texture_at(0x7e000ef000, 256, 144, kRgba8, 8, true, 1);
  nvn::get<nvn::Texture>(small)->offset = 0x40000;
  const u64 shadow_map = texture(512, 512, kDepth32, true), source = uw_texture(4, 4, 0, true);
  float rows[64] = {};
  rows[5] = 2.5f;
  const u64 gpu = geometry_gpu();
  std::memcpy(region(0xc00), rows, sizeof rows);
  nvn::SamplerInfo compare;
  compare.compare_mode = 1;
  compare.compare_func = 3;
  // Sampler 2 compares with mode 1 and function 3, which the shadow probe prints as "compare 1/3".
  nvn::register_info(samplers_, 2, compare);
  const u64 plain_handle = handle_of(source, 1), depth_handle = handle_of(shadow_map, 2, 2);
  const u64 small_handle = handle_of(small, 3);

  nvn::ShaderInfo vs, fs, aux_vs, aux_fs;
  vs.key = "1000000000000001";
  fs.key = "2000000000000002";
  aux_vs.key = game::kShadowAuxVs;
  aux_fs.key = game::kShadowAuxFs;
  nvn::DescriptorBinding sampled, depth_compare, aux;
  sampled.set = depth_compare.set = aux.set = 2;
  sampled.type = depth_compare.type = aux.type = nvn::kDescCombinedImageSampler;
  sampled.name = "albedo";
  depth_compare.name = "shadow";
  depth_compare.shape.depth = 1;
  depth_compare.slot = 4;
  aux.name = game::kShadowAuxBinding;
  aux.slot = 6;

  new_log();
  // rows[5] is 2.5, so row 1 of block 0 reads 0 2.5 0 0, and only one of the sixteen rows is
  // non-zero.
  g_state.uniform[0][0] = {gpu + 0xc00, sizeof rows};
  trace(1, targets({plain}), &vs, &fs, arrays(3), {&sampled}, {plain_handle});
  trace(2, targets({scene}), &vs, &fs, arrays(3), {&sampled}, {plain_handle});
  trace(3, targets({cube}), &vs, &fs, arrays(3), {&sampled}, {plain_handle});
  trace(4, targets({plain}), &vs, &fs, arrays(3), {&sampled, &depth_compare}, {plain_handle, depth_handle});
  trace(5, targets({small}), &vs, &fs, arrays(3));
  trace(6, targets({plain}), &aux_vs, &aux_fs, arrays(3), {&aux}, {small_handle});
  trace(7, targets({}, shadow_map), &vs, nullptr, arrays(3));
  g_state.uniform[0][0] = {};
  const std::string log = new_log();

  const struct {
    const char* env;
    const char* line;   // the probe's lines start with it
    const char* draw;   // and name its draw so
  } probes[] = {
      {"NX_TRACE_SCENE_UNIFORMS", "scene-uniform draw ", " index 2 "},
      {"NX_TRACE_CUBE_DRAWS", "cube draw ", "cube draw 3 "},
      {"NX_TRACE_SHADOWS", "shadow-trace ", " draw 4 "},
      {"NX_TRACE_SHADOW_AUX", "shadow-aux ", " draw 6 "},
      {"NX_TRACE_SHADOW_WRITES", "shadow-write ", " draw 7 "},
  };
  // Counts the probes switched on. Each run sets exactly one, and the unset probes must log
  // nothing.
  int set = 0;
  for (const auto& p : probes) {
    const std::vector<std::string> lines = lines_with(log, p.line);
    if (!plat::env(p.env)) {
      EXPECT_TRUE(lines.empty()) << p.env << " unset: " << log;
      continue;
    }
    ++set;
    ASSERT_FALSE(lines.empty()) << p.env << ": " << log;
    for (const std::string& l : lines) EXPECT_NE(l.find(p.draw), std::string::npos) << p.env << ": " << l;
  }
  EXPECT_EQ(set, 1) << "one probe per entry";
  if (plat::env("NX_TRACE_SCENE_UNIFORMS")) {
    EXPECT_NE(log.find("target 1360x765 host 1360x765"), std::string::npos) << log;
    EXPECT_NE(log.find("    scene-uniform stage vs block 0 row 1: 0 2.5 0 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  scene-uniform stage vs block 0 guest " + hex(gpu + 0xc00) + " bytes 256 nonzero-rows 1"),
              std::string::npos)
        << log;
  }
  if (plat::env("NX_TRACE_CUBE_DRAWS")) {
    EXPECT_NE(log.find(" t0=100001:" + hex(source) + "(4x4x1 L1 target 1 f25 view L0+"), std::string::npos) << log;
  }
  if (plat::env("NX_TRACE_SHADOWS")) {
    EXPECT_EQ(count_of(log, "shadow-trace "), 1u) << log;
    EXPECT_NE(log.find("slot 4 texture " + hex(shadow_map)), std::string::npos) << log;
    EXPECT_NE(log.find("sampler compare 1/3 "), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "shadow-input "), 2u) << "both set-2 images: " << log;
  }
  if (plat::env("NX_TRACE_SHADOW_AUX")) {
    EXPECT_NE(log.find("shadow-aux input frame "), std::string::npos) << log;
    EXPECT_NE(log.find("offset 40000 guest 256x144 host 256x144 scale 1.000 last-writer {frame "), std::string::npos)
        << log;
    EXPECT_NE(log.find(" draw 5 256x144 -> 256x144 scale 1.000}"), std::string::npos) << log;
  }
  if (plat::env("NX_TRACE_SHADOW_WRITES")) {
    EXPECT_NE(log.find("shadow-write frame "), std::string::npos) << log;
  }
}

// NX_FRAME_SIG through real draws: with a key prefix and "+", the watched shader's
// textures and their slot descriptions; with 1, none.
TEST_F(TraceDraws, FrameSignatureOfRealDraws) {
  const u64 target = uw_texture(16, 16, 0, true), source = uw_texture(4, 4, 0, true);
  // Flushing frame 1 first closes whatever earlier tests logged, so frame 2 holds only these two
  // draws.
  nvn::frame_sig_flush(1);
  new_log();
  submit_draws(target, source, {bind(a_), draw_of(3), bind(b_), draw_of(3)});
  nvn::frame_sig_flush(2);
  const std::string log = new_log();
  const std::vector<std::string> lines = lines_with(log, "fsig 2: ");
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_NE(lines[0].find(" 2 draws, "), std::string::npos) << lines[0];
  const std::string watch = plat::env("NX_FRAME_SIG").value_or("");
  // A watch value longer than two characters is a key prefix with "+". With it, A's prefix 8e449d
  // is watched, its t0 shown as the source's low 20 bits; "1" gives an empty watch section.
  if (watch.size() > 2) {
    EXPECT_NE(lines[0].find("| watch [8e449d t0=" + hex(source & 0xfffff) + "/"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("[8217c1"), std::string::npos) << "B is not watched: " << lines[0];
  } else {
    EXPECT_NE(lines[0].find("| watch | diff"), std::string::npos) << lines[0];
  }
}

}  // namespace
}  // namespace nx::test
