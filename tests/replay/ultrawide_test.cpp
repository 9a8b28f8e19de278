// Ultrawide rendering: the factor, which textures widen, the per-shader squeeze decision,
// and the draw rules as the recorder applies them (squeeze, anchor, viewport, scissor),
// under each switch in an entry of its own (tests.cmake).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "game/nvn_ultrawide.h"
#include "nvn/front/nvn_descriptor_pool.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_ultrawide_draw.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/replay/guest_program.h"
#include "tests/replay/pass_fixture.h"
#include "tests/replay/uw_fixture.h"
#include "uw_quad_vert.h"
#include "uw_sample_frag.h"
#include "tests/replay/guest_pools.h"
#include "tests/gamelib/data/scene_uw_data.h"

namespace nx::test {
namespace {

using nvn::replay::g_state;

TEST(UwModel, FactorsOfDisplayValues) {
  struct Case {
    const char* value;
    unsigned window_w, window_h;
    float factor;
  } cases[] = {
      {"2560x1080", 0, 0, 1.3333f}, {"21:9", 0, 0, 1.3125f},     {"32:9", 0, 0, 2.0f},     {"3840x1080", 0, 0, 2.0f},
      {"1920x1080", 0, 0, 1.0f},    {"16:9", 0, 0, 1.0f},        {"48:9", 0, 0, 3.0f},     {"64:9", 0, 0, 3.0f},
      {"1920x0", 3840, 1080, 2.0f}, {"1920:0", 3840, 1080, 2.0f}, {"0x0", 3840, 1080, 1.0f}, {"0", 3840, 1080, 1.0f},
      {"1", 2880, 1080, 1.5f},      {"1", 1920, 0, 1.0f},        {"", 3840, 1080, 1.0f},   {nullptr, 3840, 1080, 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(nvn::uw_factor_of(c.value, c.window_w, c.window_h), c.factor, 1e-4) << (c.value ? c.value : "unset");
}

// Run with and without NX_ULTRAWIDE.
TEST(UwModel, SixteenByNineTexturesWidenByTheFactor) {
  const float f = nvn::uw_factor();
  const bool on = f > 1.0f;
  struct Case {
    u32 width, height, target, flags;
    bool widened;
  } cases[] = {
      {1280, 720, 1, 0, true}, {1280, 768, 1, 0, false}, {16, 9, 1, 0, true},   {15, 9, 1, 0, false},
      {1920, 1080, 1, 4, false} /* an image */,           {1920, 1080, 2, 0, false} /* not 2D */,
  };
  for (const Case& c : cases) {
    nvn::Texture t;
    t.width = c.width;
    t.height = c.height;
    t.target = c.target;
    t.flags = c.flags;
    EXPECT_EQ(nvn::uw_is_target(t), on && c.widened) << c.width << "x" << c.height;
  }
  nvn::Texture t;
  t.target = 1;
  t.width = 1280;
  t.height = 720;
  EXPECT_EQ(nvn::uw_host_width(t, 1.5f), u32(std::lround(1280.0 * 1.5 * f)));
  t.height = 1024;
  EXPECT_EQ(nvn::uw_host_width(t, 1.5f), 1920u);
  EXPECT_EQ(nvn::uw_fragcoord_x_on(), on);
}

std::unique_ptr<nvn::ShaderInfo> vertex_stage(const char* key, std::vector<const char*> uniform_blocks) {
  auto s = std::make_unique<nvn::ShaderInfo>();
  s->key = key;
  s->stage = nvn::kStageVertex;
  for (const char* name : uniform_blocks) {
    nvn::DescriptorBinding b;
    b.type = 6;
    b.name = name;
    s->reflection.bindings.push_back(b);
  }
  return s;
}

// Run plainly and with NX_UW_SCALE naming the second shader.
TEST(UwModel, ShadersWithABlockOfTheirOwnAreSqueezed) {
  const bool only = plat::env("NX_UW_SCALE").has_value();
  auto support_only = vertex_stage("00000000000000aa", {"support_buffer"});
  auto own = vertex_stage("00000000000000bb", {"support_buffer", "vp_c3"});
  auto other = vertex_stage("00000000000000cc", {"vp_c4"});
  EXPECT_EQ(nvn::uw_vs_scaled(support_only.get()), only) << "NX_UW_SCALE names it";
  EXPECT_TRUE(nvn::uw_vs_scaled(own.get()) || only);
  EXPECT_EQ(nvn::uw_vs_scaled(other.get()), !only);
  EXPECT_EQ(support_only->scaled_state, only ? 2 : 1) << "decided once";
  EXPECT_FALSE(nvn::uw_vs_scaled(nullptr));

  nx::log("test: marking a shader");  // the run's log is open from here on
  const size_t before = run_log().size();
  EXPECT_FALSE(nvn::uw_is_ui_vertex_shader(own.get()));
  nvn::uw_ui_vertex_shader(own.get());
  nvn::uw_ui_vertex_shader(own.get());
  EXPECT_TRUE(nvn::uw_is_ui_vertex_shader(own.get()));
  EXPECT_FALSE(nvn::uw_is_ui_vertex_shader(nullptr));
  const std::string log = run_log().substr(before);
  EXPECT_EQ(count_of(log, "nvn: ultrawide: UI vertex shader 00000000000000bb"), 1u) << log;
}

class UwDraws : public UwFixture {};

// The Part's cases at render scale 1 into a 1920 x 1080 target: a 3D draw, an interface
// quad of eight vertices over the widened scene image, a full-screen copy of six, and a
// six-vertex element drawn from the left-anchored texture.
TEST_F(UwDraws, InterfaceIsSqueezedCopiesAreNotAndViewportsAndScissorsWiden) {
  const float f = nvn::uw_factor();
  const bool wide = f > 1.0f, camera = plat::env("NX_UW_CAMERA").value_or("1")[0] != '0';
  const bool learn = plat::env("NX_UW_UI").value_or("") == "learn";
  const u64 target = uw_texture(1920, 1080, 8, true), scene = uw_texture(1920, 1080, 8, true);
  const u64 anchor = uw_texture(256, 256, 8, false), plain = uw_texture(64, 64, 0, false);
  ASSERT_EQ(image(target).width, wide ? 2880u : 1920u);
  const u64 program = guest_program({NX_SPIRV(k_uw_quad_vert), NX_SPIRV(k_uw_sample_frag)});

  struct Case {
    const char* what;
    bool depth_test;
    s32 count;
    u64 source;
    bool squeezed, anchored;
  };
  const Case cases[] = {
      {"3D draw", true, 3, plain, !camera, false},
      {"interface quad of eight vertices over the widened scene", false, 8, scene, !learn, false},
      {"full-screen copy of six vertices", false, 6, scene, false, false},
      {"six-vertex element of the left-anchored texture", false, 6, anchor, !learn, !learn},
  };
  auto run = [&](const Case& c) {
    drawn_.clear();
    draw_with(program, target, c.source, c.depth_test, c.count, {0, 0, 1920, 1080}, {100, 0, 200, 1080});
    return drawn_;
  };
  for (const Case& c : cases) {
    const std::vector<Drawn> d = run(c);
    ASSERT_EQ(d.size(), 1u) << c.what;
    const bool squeezed = wide && c.squeezed, anchored = squeezed && c.anchored;
    EXPECT_FLOAT_EQ(d[0].x_scale, squeezed ? 1.0f / f : 0.0f) << c.what;
    EXPECT_FLOAT_EQ(d[0].viewport.x, anchored ? -(f - 1.0f) * 1920.0f / 2.0f : 0.0f) << c.what;
    EXPECT_FLOAT_EQ(d[0].viewport.width, 1920.0f * f) << c.what;
    EXPECT_FLOAT_EQ(d[0].viewport.y, 1080.0f) << c.what;
    EXPECT_FLOAT_EQ(d[0].viewport.height, -1080.0f) << c.what;
    EXPECT_EQ(d[0].scissor.offset.x, std::lround(100.0 * f)) << c.what;
    EXPECT_EQ(d[0].scissor.extent.width, u32(std::lround(200.0 * f))) << c.what;
    EXPECT_EQ(d[0].scissor.extent.height, 1080u) << c.what;
  }
  if (f == 1.5f) {
    // The Part's numbers: width 2880, anchor at -480, scissor (150, 0, 300, 1080).
    const std::vector<Drawn> d = run(cases[3]);
    ASSERT_EQ(d.size(), 1u);
    if (!learn) EXPECT_FLOAT_EQ(d[0].viewport.x, -480.0f);
    EXPECT_EQ(d[0].scissor.offset.x, 150);
    EXPECT_EQ(d[0].scissor.extent.width, 300u);
  }

  // Draws into the game's own interface targets (RGBA8, flag 8, not widened) mark their
  // vertex shader as interface, once; with NX_UW_UI=learn only those are squeezed.
  const u64 interface_target = uw_texture(1280, 768, 8, true);
  const size_t before = run_log().size();
  for (int k = 0; k < 2; ++k)
    draw_with(program, interface_target, plain, false, 6, {0, 0, 1280, 768}, {0, 0, 1280, 768});
  const std::string key = stage_key(program, nvn::kStageVertex);
  EXPECT_EQ(count_of(run_log().substr(before), "nvn: ultrawide: UI vertex shader " + key),
            wide && camera ? 1u : 0u);
  const std::vector<Drawn> d = run(cases[1]);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_FLOAT_EQ(d[0].x_scale, wide ? 1.0f / f : 0.0f) << "marked now";
}

}  // namespace
}  // namespace nx::test

namespace nx::test {
namespace {

class UwTrace : public UwFixture {};

// NX_UW_TRACE=1 or NX_UW_TRACE_UI=1, with NX_ULTRAWIDE=2880x1080: a line for each new
// description of a draw, up to the trace's limit.
TEST_F(UwTrace, EachNewDescriptionIsLoggedOnceUpToTheLimit) {
  const bool ui = plat::env("NX_UW_TRACE_UI").has_value();
  const char* prefix = ui ? "nvn: UW UI trace: frame=" : "nvn: UW trace: draw frame=";
  const u64 target = uw_texture(1920, 1080, 8, true), scene = uw_texture(1920, 1080, 8, true);
  const u64 program = guest_program({NX_SPIRV(k_uw_quad_vert), NX_SPIRV(k_uw_sample_frag)});
  nx::log("test: tracing");  // the run's log is open from here on
  size_t at = run_log().size();
  auto new_log = [&] {
    const std::string all = run_log();
    const std::string out = all.substr(at);
    at = all.size();
    return out;
  };
  const std::vector<nvn::Cmd> twice = {bind(program), viewport(0, 0, 1920, 1080), draw_of(6), draw_of(6)};
  submit_draws(target, scene, twice);
  std::string log = new_log();
  if (ui) {
    EXPECT_EQ(count_of(log, prefix), 0u) << "not an interface shader yet";
    submit_draws(uw_texture(1280, 768, 8, true), scene, twice);  // learns it
    submit_draws(target, scene, twice);
    log = new_log();
  }
  EXPECT_EQ(count_of(log, prefix), 1u) << log;
  const std::string vs = stage_key(program, nvn::kStageVertex), fs = stage_key(program, nvn::kStageFragment);
  const std::string line = std::string("target=1920x1080/f25/flags8/uw1 ") + (ui ? "" : "wide-pass=1 ") + "vs=" + vs +
                           " fs=" + fs + " depth=0 viewport=1,0,0,1920,1080 sources=100001:1920x1080/f25W \n";
  EXPECT_EQ(count_of(log, line), 1u) << log;

  const u32 limit = ui ? 1000 : 500;
  std::vector<nvn::Cmd> many = {bind(program)};
  for (s32 k = 1; k <= s32(limit) + 10; ++k) {
    many.push_back(viewport(0, 0, k, 1080));
    many.push_back(draw_of(6));
  }
  submit_draws(target, scene, many);
  EXPECT_EQ(count_of(new_log(), prefix), limit - 1) << "one line was logged before";
}

// A memory pool whose last byte ends the mapped guest memory.
struct EdgePool {
  static constexpr u64 kBase = 0x7E80000000, kSize = 0x1000;
  u64 gpu = pool_at(0x7E8F000000, reinterpret_cast<u64>(region_end(kBase, kSize)), kSize).gpu;
};

nvn::Cmd uniform_buffer(u32 stage, u32 slot, u64 address, u64 size) {
  nvn::Cmd c;
  c.op = nvn::Cmd::UniformBuffer;
  c.i[0] = s32(stage);
  c.i[1] = s32(slot);
  c.a[0] = address;
  c.a[1] = size;
  return c;
}

// NX_UW_STOCK_TRACE=1 and the element test rules read the vertex stage's uniform block
// 0 as floats: a block that says it is longer than what its pool holds is not read.
TEST_F(UwTrace, UniformBlocksEndingTheGuestRegionAreNotReadPastIt) {
  EdgePool pool;
  const u64 target = uw_texture(1920, 1080, 8, true), scene = uw_texture(1920, 1080, 8, true);
  const u64 program = guest_program({NX_SPIRV(k_uw_quad_vert), NX_SPIRV(k_uw_sample_frag)});
  for (u64 offset : {u64(0x100), EdgePool::kSize - 32}) {
    drawn_.clear();
    submit_draws(target, scene, {bind(program), uniform_buffer(0, 0, pool.gpu + offset, 256), draw_of(6)});
    EXPECT_EQ(drawn_.size(), 1u) << "block at " << offset;
  }
}

}  // namespace
}  // namespace nx::test

namespace nx::test {
namespace {

class UwScene : public UwFixture {};

// The interface target's pixels as PNG beside the run's log, for a failed check.
std::string save_png(const std::vector<u32>& texels, u32 width, u32 height, const std::string& name) {
  const std::string log_path = plat::env("NX_LOG").value_or("");
  const std::string path = log_path.substr(0, log_path.rfind('/') + 1) + name + ".png";
  if (texels.size() < u64(width) * height ||
      !stbi_write_png(path.c_str(), int(width), int(height), 4, texels.data(), int(width) * 4))
    return "(no picture written to " + path + ")";
  return path;
}

// The synthetic game's ultrawide scene: its 3D draw, then its interface pass (an
// eight-vertex quad over the scene image, a six-vertex copy of it, a six-vertex element
// of a small texture) under a guest viewport of the whole target and a scissor of
// (100, 0, 200, 720), then unscissored its own element and its gl_FragCoord.x band.
// Without ultrawide every value is the guest's own.
TEST_F(UwScene, TheGamesInterfacePassIsSqueezedAroundItsCopy) {
  const float f = nvn::uw_factor();
  const bool wide = f > 1.0f, camera = plat::env("NX_UW_CAMERA").value_or("1")[0] != '0';
  const u64 work = (nvn_test::guest_block(0x1012000) + 0xfff) & ~0xfffull;
  const u64 out = nvn_test::guest_block(64);
  CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = work;
  cpu.x[1] = out;
  drawn_.clear();
  nx::call(cpu, nvn_test::main_symbol("scene_ultrawide"));
  const u64* targets = reinterpret_cast<const u64*>(out);
  EXPECT_EQ(image(targets[0]).width, wide ? u32(std::lround(1280.0 * f)) : 1280u);
  ASSERT_EQ(drawn_.size(), 6u);
  const float squeezed = wide ? 1.0f / f : 0.0f;
  const float expected[6] = {camera ? 0.0f : squeezed, squeezed, 0.0f, squeezed, squeezed, squeezed};
  const char* what[6] = {"3D draw", "eight-vertex quad over the scene image", "six-vertex copy of it",
                         "six-vertex element", "the scene's own element", "gl_FragCoord.x band"};
  for (int k = 0; k < 6; ++k) {
    EXPECT_FLOAT_EQ(drawn_[k].x_scale, expected[k]) << what[k];
    EXPECT_FLOAT_EQ(drawn_[k].viewport.x, 0.0f) << what[k];
    EXPECT_FLOAT_EQ(drawn_[k].viewport.width, 1280.0f * f) << what[k];
    EXPECT_FLOAT_EQ(drawn_[k].viewport.height, -720.0f) << what[k];
    if (k == 0) continue;
    const bool whole = k >= 4;
    EXPECT_EQ(drawn_[k].scissor.offset.x, whole ? 0 : std::lround(100.0 * f)) << what[k];
    EXPECT_EQ(drawn_[k].scissor.extent.width, u32(std::lround((whole ? 1280.0 : 200.0) * f))) << what[k];
    EXPECT_EQ(drawn_[k].scissor.extent.height, 720u) << what[k];
  }

  // The pixels: the squeezed element sits (f - 1) x 640 columns further right, at its
  // size; the band reads gl_FragCoord.x over the widened scale (render scale x factor).
  const u32 width = image(targets[1]).width, height = image(targets[1]).height;
  const std::vector<u32> px = read(targets[1]);
  ASSERT_EQ(px.size(), u64(width) * height);
  u32 left = width, right = 0, top = height, bottom = 0;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x)
      if (px[u64(y) * width + x] == rgba8(255, 0, 0, 255))
        left = std::min(left, x), right = std::max(right, x + 1), top = std::min(top, y), bottom = std::max(bottom, y + 1);
  const u32 shift = wide ? u32(std::lround((f - 1.0f) * 640.0f)) : 0;
  if (f == 1.5f) {
    EXPECT_EQ(shift, 320u);
  }
  std::string failed;
  if (left != scene_uw::kElementLeft + shift || right != scene_uw::kElementRight + shift ||
      top != scene_uw::kElementTop || bottom != scene_uw::kElementBottom)
    failed += "element at columns " + std::to_string(left) + ".." + std::to_string(right) + ", rows " +
              std::to_string(top) + ".." + std::to_string(bottom) + "; ";
  const double divisor = wide ? double(f) : 1.0;  // render scale 1
  const u32 row = (scene_uw::kBandTop + scene_uw::kBandBottom) / 2;
  const u32 first = wide ? u32(std::lround(640.0 * (f - 1.0))) : 0, last = width - first;
  for (u32 x = first + 1; x + 1 < last; x += 7) {
    const u32 c = px[u64(row) * width + x];
    const long value = long(c & 0xFF) + 256 * long((c >> 8) & 0xFF);
    const long want = long(std::floor((x + 0.5) / divisor));
    if ((c >> 16) != 0xFFFF || std::labs(value - want) > 1) {
      failed += "band at column " + std::to_string(x) + " reads " + std::to_string(value) + " (0x" +
                [&] { char b[16]; std::snprintf(b, sizeof b, "%08x", c); return std::string(b); }() + "), want " +
                std::to_string(want) + "; ";
      break;
    }
  }
  if (wide && ((px[u64(row) * width + first / 2] >> 16) & 0xFF) == 0xFF) failed += "band outside its squeezed place; ";
  EXPECT_EQ(failed, "") << save_png(px, width, height, wide ? "uw_scene_wide" : "uw_scene_plain");
}

}  // namespace
}  // namespace nx::test
