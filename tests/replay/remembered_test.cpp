// Remembered draws: a frame drawn again takes its draw's earlier lookups and binds its
// earlier descriptor sets, and whatever changes between frames (uniform bytes, texels, a
// texture slot or handle, the program's shaders, the targets, the scissor, the kept sets
// dropped) still shows in the next frame's pixels, exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_remembered.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_set_lists.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/resources/nvn_image_views.h"
#include "nvn/resources/nvn_image.h"
#include "remembered_colour_frag.h"
#include "runtime/hle.h"
#include "sample_c2_frag.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/replay/gpu_diag_fixture.h"
#include "tests/replay/guest_pools.h"
#include "tests/replay/guest_program.h"
#include "tests/replay/pass_fixture.h"
#include "tests/support/guest_objects.h"
#include "uw_cover_vert.h"
#include "uw_solid_frag.h"

namespace nx::test {
namespace {

using nvn::replay::g_state;

constexpr u32 kSize = 16;
constexpr float kClear[4] = {0, 0, 0, 1};
const u32 kClearTexel = rgba8(0, 0, 0, 255);
constexpr u32 kBlockBytes = 64;
// The solid stage's colour.
const u32 kGreen = rgba8(0, 255, 0, 255);

// Each test's pools and uniform memory at addresses of its own, so no draw of an
// earlier test is remembered for it.
u64 g_next = 0x7D30000000;

// Every draw covers the whole target: the vertex stage's one triangle, filled, all
// channels written. The fragment stage's first uniform block and its texture at slot 0
// (texture 1, sampler 1 of the test's pools) are bound.
class Remembered : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    g_state = {};
    g_state.program = null_program();
    g_state.channel_mask[0] = 0xf;
    g_state.polygon.polygon_mode = 2;
    textures_ = g_next += 0x1000;
    samplers_ = g_next += 0x1000;
    use_descriptor_pools(textures_, samplers_);
    nvn::register_info(samplers_, 1, nvn::SamplerInfo{});
    g_state.textures[1][0] = 1 | 1 << 20;
    const nvn::MemoryPool& pool = pool_at(g_next += 0x1000, reinterpret_cast<u64>(block_), sizeof block_);
    block_gpu_ = pool.gpu;
    set_colour(0, 1, 0, 0, 1);
    g_state.uniform[1][0] = {block_gpu_, kBlockBytes};
  }
  void TearDown() override {
    g_state = {};
    g_state.program = null_program();
    PassTest::TearDown();
  }

  // The colour the uniform stage draws, at block offset `at` of the test's uniform memory.
  void set_colour(u32 at, float r, float g, float b, float a) {
    const float rgba[4] = {r, g, b, a};
    std::memcpy(block_ + at, rgba, sizeof rgba);
  }

  static u64 uniform_program() {
    return guest_program({NX_SPIRV(k_uw_cover_vert), NX_SPIRV(k_remembered_colour_frag)});
  }
  static u64 sampling_program() { return guest_program({NX_SPIRV(k_uw_cover_vert), NX_SPIRV(k_sample_c2_frag)}); }

  // A 4 x 4 RGBA8 texture whose texels the guest writes, all of one colour.
  u64 texel_texture(u32 texel) {
    const u64 t = texture(4, 4);
    write_texels(t, texel);
    return t;
  }
  // A 4 x 4 RGBA8 pitch-linear texture whose texels are the guest memory `texels` points
  // at (at the start of a pool of its own), all of one colour.
  u64 linear_texture(u32* texels, u32 texel) {
    for (u32 k = 0; k < 16; ++k) texels[k] = texel;
    const u64 pool = g_next += 0x1000, handle = g_next += 0x1000;
    pool_at(pool, reinterpret_cast<u64>(texels), 64);
    nvn::Texture& t = nvn::make<nvn::Texture>(handle);
    t.target = 1;
    t.format = kRgba8;
    t.levels = 1;
    t.width = t.height = 4;
    t.depth = 1;
    t.stride = 16;
    t.data = reinterpret_cast<u8*>(texels);
    t.pool = pool;
    t.storage_size = 64;
    handles_.push_back(handle);
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    EXPECT_NE(nvn::image_of(handle), nullptr) << run_log();
    return handle;
  }
  static void write_texels(u64 texture, u32 texel) {
    const u64 region = nvn_test::guest_block(24), data = nvn_test::guest_block(64);
    const s32 whole[6] = {0, 0, 0, 4, 4, 1};
    std::memcpy(reinterpret_cast<void*>(region), whole, sizeof whole);
    for (u32 k = 0; k < 16; ++k) std::memcpy(reinterpret_cast<u8*>(data) + 4 * k, &texel, 4);
    nvn_test::nvn_call("nvnTextureWriteTexels", {texture, 0, region, data});
  }
  void register_slot(u64 texture, u32 slot = 1, u64 pool = 0) {
    CPU cpu{};
    cpu.x[0] = pool ? pool : textures_;
    cpu.x[1] = slot;
    cpu.x[2] = texture;
    nx::hle_lookup("nvnTexturePoolRegisterTexture")(cpu);
  }

  // One frame: the target cleared, then one draw of `program` after `before_draw`.
  std::vector<u32> frame(u64 target, u64 program, std::vector<nvn::Cmd> before_draw = {}) {
    const nvn::GpuImage& g = image(target);
    std::vector<nvn::Cmd> cmds = {set_targets({target}, 0), scissor(0, 0, s32(g.width), s32(g.height)),
                                  clear_colour(0, kClear), bind(program)};
    cmds.insert(cmds.end(), before_draw.begin(), before_draw.end());
    cmds.push_back(draw());
    submit({list(std::move(cmds))});
    return read(target);
  }

  static u64 remembered() {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    return nvn::replay::g_remembered;
  }
  static u64 remembered_made() {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    return nvn::replay::g_remembered_made;
  }
  static u64 sets_again() {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    return nvn::replay::g_remembered_sets;
  }

  // The same frame twice: both show `want`, and the second one's draw takes the
  // remembered path and binds its remembered sets when the switch is on (never when it
  // is off).
  void twice(u64 target, u64 program, const std::function<u32(u32, u32)>& want,
             std::vector<nvn::Cmd> before_draw = {}) {
    const u64 hits = remembered(), made = remembered_made(), again = sets_again();
    EXPECT_EQ(wrong(frame(target, program, before_draw), target, want, "first"), "");
    const u64 after_first = remembered(), again_first = sets_again();
    EXPECT_EQ(wrong(frame(target, program, before_draw), target, want, "second"), "");
    if (nvn::replay::remembered_draws_on()) {
      EXPECT_GT(remembered(), after_first) << "the second frame's draw is remembered";
      EXPECT_GT(sets_again(), again_first) << "and binds the sets it bound before";
    } else {
      EXPECT_EQ(remembered(), hits);
      EXPECT_EQ(remembered_made(), made);
      EXPECT_EQ(sets_again(), again);
    }
  }

  // Texels that are not `want(x, y)`: the first few described, the frame kept as PNG.
  std::string wrong(const std::vector<u32>& texels, u64 target, const std::function<u32(u32, u32)>& want,
                    const std::string& name) {
    const nvn::GpuImage& g = image(target);
    std::string out;
    u64 off = 0;
    for (u32 y = 0; y < g.height; ++y)
      for (u32 x = 0; x < g.width; ++x) {
        const u64 i = u64(y) * g.width + x;
        const u32 got = i < texels.size() ? texels[i] : 0;
        if (got == want(x, y)) continue;
        char line[80];
        std::snprintf(line, sizeof line, "(%u,%u) %08x not %08x; ", x, y, got, want(x, y));
        if (off++ < 3) out += line;
      }
    if (!off) return "";
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    save_png(picture_of(texels, g.width, g.height), test + "_" + name);
    return std::to_string(off) + " texels wrong: " + out;
  }

  static std::function<u32(u32, u32)> all(u32 texel) {
    return [texel](u32, u32) { return texel; };
  }

  // Three draws of one list into three columns, column k after `before(k)` and to read
  // `want[k]`; drawn twice, first met, then remembered.
  static constexpr s32 kColumn = 5;
  void three_columns(u64 target, u64 program, const std::function<nvn::Cmd(u32)>& before, const u32 (&want)[3]) {
    for (const char* round : {"first met", "remembered"}) {
      SCOPED_TRACE(round);
      std::vector<nvn::Cmd> cmds = {set_targets({target}, 0), clear_colour(0, kClear), bind(program)};
      for (u32 k = 0; k < 3; ++k) {
        cmds.push_back(before(k));
        cmds.push_back(scissor(s32(k) * kColumn, 0, k == 2 ? s32(kSize) - 2 * kColumn : kColumn, kSize));
        cmds.push_back(draw());
      }
      submit({list(std::move(cmds))});
      EXPECT_EQ(wrong(read(target), target, [&](u32 x, u32) { return want[std::min(x / kColumn, 2u)]; }, "columns"),
                "");
    }
  }

  alignas(256) u8 block_[0x1000] = {};
  u64 textures_ = 0, samplers_ = 0, block_gpu_ = 0;
};

TEST_F(Remembered, NewUniformBytesShowInTheNextFrame) {
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"bytes rewritten in place", [this] { set_colour(0, 0, 102 / 255.0f, 1, 1); }},
      {"block moved to other bytes",
       [this] {
         set_colour(0x100, 0, 102 / 255.0f, 1, 1);
         g_state.uniform[1][0] = {block_gpu_ + 0x100, kBlockBytes};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_colour(0, 1, 0, 0, 1);
    g_state.uniform[1][0] = {block_gpu_, kBlockBytes};
    const u64 target = texture(kSize, kSize, kRgba8, true), program = uniform_program();
    twice(target, program, all(rgba8(255, 0, 0, 255)));
    c.change();
    EXPECT_EQ(wrong(frame(target, program), target, all(rgba8(0, 102, 255, 255)), "changed"), "");
  }
}

// The texture a sampling draw reads changes under the same handle.
TEST_F(Remembered, NewTexelsUnderTheSameHandleShowInTheNextFrame) {
  const u32 before = rgba8(200, 30, 10, 255), after = rgba8(5, 60, 250, 255);
  alignas(64) static u32 memory[16];
  struct Case {
    const char* what;
    std::function<u64()> make;
    std::function<void(u64 texture)> change;
  } cases[] = {
      {"texels written through the API", [&] { return texel_texture(before); },
       [&](u64 texture) { write_texels(texture, after); }},
      {"slot registered to another texture", [&] { return texel_texture(before); },
       [&](u64) { register_slot(texel_texture(after)); }},
      // Memory the guest rewrites is checked at most every fourth present.
      {"memory rewritten by the guest", [&] { return linear_texture(memory, before); },
       [&](u64) {
         for (u32& texel : memory) texel = after;
         g_frame.fetch_add(4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u64 source = c.make();
    register_slot(source);
    const u64 target = texture(kSize, kSize, kRgba8, true), program = sampling_program();
    // Texel writes reach the image under the objects' exclusive lock, a change that sends
    // the next frame's draws down the full path: applied in a frame of their own first.
    frame(texture(kSize, kSize, kRgba8, true), program);
    twice(target, program, all(before));
    c.change(source);
    EXPECT_EQ(wrong(frame(target, program), target, all(after), "changed"), "");
  }
}

// Another fragment stage at the same draw. Its pipeline is made first on a target of its
// own, so the draw after the change cannot be skipped while it compiles.
TEST_F(Remembered, AnotherFragmentStageShowsInTheNextFrame) {
  const u64 warm = guest_program({NX_SPIRV(k_uw_cover_vert), NX_SPIRV(k_uw_solid_frag)});
  const u64 warm_target = texture(kSize, kSize, kRgba8, true);
  EXPECT_EQ(wrong(frame(warm_target, warm), warm_target, all(kGreen), "warm"), "");
  struct Case {
    const char* what;
    bool same_program;
  } cases[] = {{"the program's shaders swapped", true}, {"another program bound", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u64 target = texture(kSize, kSize, kRgba8, true);
    u64 program = uniform_program();
    twice(target, program, all(rgba8(255, 0, 0, 255)));
    if (c.same_program)
      set_stages(program, {NX_SPIRV(k_uw_cover_vert), NX_SPIRV(k_uw_solid_frag)});
    else
      program = guest_program({NX_SPIRV(k_uw_cover_vert), NX_SPIRV(k_uw_solid_frag)});
    EXPECT_EQ(wrong(frame(target, program), target, all(kGreen), "changed"), "");
  }
}

// The same draw into other targets: one of the same shape, one of another size and one
// of another format (sRGB: the red and alpha ends stay 255 and 0 stays 0).
TEST_F(Remembered, OtherTargetsTakeTheDraw) {
  struct Case {
    const char* what;
    u32 size, format;
  } cases[] = {{"same shape", kSize, kRgba8}, {"another size", 8, kRgba8}, {"another format", kSize, 55}};
  const u32 red = rgba8(255, 0, 0, 255);
  const u64 program = uniform_program();
  const u64 first = texture(kSize, kSize, kRgba8, true);
  twice(first, program, all(red));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u64 other = texture(c.size, c.size, c.format, true);
    EXPECT_EQ(wrong(frame(other, program), other, all(red), "other"), "");
    set_colour(0, 1, 0, 1, 1);  // and the first target again, drawn anew
    EXPECT_EQ(wrong(frame(first, program), first, all(rgba8(255, 0, 255, 255)), "first"), "");
    set_colour(0, 1, 0, 0, 1);
  }
}

// The scissor of the remembered draw narrows: only the columns inside it are drawn.
TEST_F(Remembered, ANewScissorShowsInTheNextFrame) {
  const u32 red = rgba8(255, 0, 0, 255);
  const u64 target = texture(kSize, kSize, kRgba8, true), program = uniform_program();
  twice(target, program, all(red), {scissor(0, 0, kSize, kSize)});
  for (s32 width : {8, 3, 16}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(wrong(frame(target, program, {scissor(0, 0, width, kSize)}), target,
                    [&](u32 x, u32) { return s32(x) < width ? red : kClearTexel; }, "scissored"),
              "");
  }
}

// The viewport of the remembered draw narrows and moves: only the columns inside it are
// drawn (the draw's one triangle covers its viewport).
TEST_F(Remembered, ANewViewportShowsInTheNextFrame) {
  const u32 red = rgba8(255, 0, 0, 255);
  const u64 target = texture(kSize, kSize, kRgba8, true), program = uniform_program();
  twice(target, program, all(red), {viewport(0, 0, kSize, kSize)});
  const struct {
    s32 x, width;
  } views[] = {{0, 8}, {0, 3}, {4, 8}, {0, kSize}};
  for (const auto& v : views) {
    SCOPED_TRACE(std::to_string(v.x) + "+" + std::to_string(v.width));
    EXPECT_EQ(wrong(frame(target, program, {viewport(v.x, 0, v.width, kSize)}), target,
                    [&](u32 x, u32) { return s32(x) >= v.x && s32(x) < v.x + v.width ? red : kClearTexel; },
                    "viewport"),
              "");
  }
}

// The culling of the remembered draw changes between frames: culled both ways it draws
// nothing, each time it is met, and back it draws again.
TEST_F(Remembered, ANewCullModeShowsInTheNextFrame) {
  const u32 red = rgba8(255, 0, 0, 255);
  const u64 program = uniform_program();
  // The culled state's pipeline made first in a frame of its own (see
  // StateSetBetweenDrawsOfOneListTakesEachDraw).
  g_state.polygon.cull_face = 3;
  frame(texture(kSize, kSize, kRgba8, true), program);
  g_state.polygon.cull_face = 0;
  const u64 target = texture(kSize, kSize, kRgba8, true);
  twice(target, program, all(red));
  g_state.polygon.cull_face = 3;  // front and back
  for (const char* round : {"first met", "remembered"}) {
    SCOPED_TRACE(round);
    EXPECT_EQ(wrong(frame(target, program), target, all(kClearTexel), "culled"), "");
  }
  g_state.polygon.cull_face = 0;
  EXPECT_EQ(wrong(frame(target, program), target, all(red), "drawn again"), "");
}

// A scissor the guest never set is each pass's whole extent, whatever the draw before
// was cut to: a draw on a larger target after one on a smaller fills its target.
TEST_F(Remembered, AnUnsetScissorCoversEachTarget) {
  const u32 red = rgba8(255, 0, 0, 255);
  const u64 program = uniform_program();
  const u64 small = texture(8, 8, kRgba8, true), large = texture(kSize, kSize, kRgba8, true);
  for (const char* round : {"first", "second"}) {
    SCOPED_TRACE(round);
    submit({list({set_targets({small}, 0), clear_colour(0, kClear), bind(program), draw(), set_targets({large}, 0),
                  clear_colour(0, kClear), draw()})});
    EXPECT_EQ(wrong(read(small), small, all(red), "small"), "");
    EXPECT_EQ(wrong(read(large), large, all(red), "large"), "");
  }
}

// Two draws on two targets, the second's program changed between frames and back: the
// second takes its own lookups, not those of the draw that followed the first last time.
TEST_F(Remembered, ADrawAfterAnotherThanLastTimeTakesItsOwn) {
  const u32 red = rgba8(255, 0, 0, 255), sampled = rgba8(5, 60, 250, 255);
  register_slot(texel_texture(sampled), 1);
  const u64 uniform = uniform_program(), sampling = sampling_program();
  const u64 first = texture(kSize, kSize, kRgba8, true), second = texture(kSize, kSize, kRgba8, true);
  auto both = [&](u64 second_program) {
    submit({list({set_targets({first}, 0), clear_colour(0, kClear), bind(sampling), draw(), set_targets({second}, 0),
                  clear_colour(0, kClear), bind(second_program), draw()})});
    EXPECT_EQ(wrong(read(first), first, all(sampled), "first"), "");
    return read(second);
  };
  const struct Step {
    const char* what;
    u64 program;
    u32 want;
  } steps[] = {{"uniform", uniform, red}, {"uniform again", uniform, red}, {"sampling", sampling, sampled},
               {"sampling again", sampling, sampled}, {"uniform back", uniform, red}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(wrong(both(step.program), second, all(step.want), "second"), "");
  }
}

// The handle a sampling draw reads changes between submissions, nothing else does: the
// draw samples the texture of the handle it reads, and back at the first handle binds
// the sets it bound with it before.
TEST_F(Remembered, AnotherTextureHandleSamplesItsTexture) {
  const u32 one = rgba8(200, 30, 10, 255), two = rgba8(5, 60, 250, 255);
  register_slot(texel_texture(one), 1);
  register_slot(texel_texture(two), 2);
  const u64 target = texture(kSize, kSize, kRgba8, true), program = sampling_program();
  // Both textures' first use, which reaches their images under the objects' exclusive
  // lock, in frames of their own first.
  const u64 warm = texture(kSize, kSize, kRgba8, true);
  g_state.textures[1][0] = 2 | 1 << 20;
  frame(warm, program);
  g_state.textures[1][0] = 1 | 1 << 20;
  frame(warm, program);
  twice(target, program, all(one));
  g_state.textures[1][0] = 2 | 1 << 20;
  EXPECT_EQ(wrong(frame(target, program), target, all(two), "second handle"), "");
  EXPECT_EQ(wrong(frame(target, program), target, all(two), "second handle again"), "");
  const u64 again = sets_again();
  g_state.textures[1][0] = 1 | 1 << 20;
  EXPECT_EQ(wrong(frame(target, program), target, all(one), "first handle"), "");
  if (nvn::replay::remembered_draws_on()) EXPECT_GT(sets_again(), again);
}

// Draws sharing a program, state and target but not their texture handle, in one
// submission: each samples the texture of the handle it reads, whether the handles come
// in the order of the frame before, in another order, or repeated.
TEST_F(Remembered, DrawsOfOneStateSampleTheirOwnHandles) {
  const u32 one = rgba8(200, 30, 10, 255), two = rgba8(5, 60, 250, 255), three = rgba8(20, 240, 90, 255);
  const u32 texels[4] = {0, one, two, three};
  for (u32 slot = 1; slot <= 3; ++slot) register_slot(texel_texture(texels[slot]), slot);
  const u64 target = texture(kSize, kSize, kRgba8, true), program = sampling_program();
  // Each texture's first use in a frame of its own (see AnotherTextureHandleSamplesItsTexture).
  const u64 warm = texture(kSize, kSize, kRgba8, true);
  for (u32 slot = 1; slot <= 3; ++slot) {
    g_state.textures[1][0] = slot | 1 << 20;
    frame(warm, program);
  }
  // The slots the left, middle and right columns sample, frame after frame.
  const u32 frames[][3] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {3, 2, 1}, {2, 2, 2}, {1, 3, 1}, {1, 2, 3}};
  constexpr s32 kThird = 5;
  const u64 hits = remembered();
  for (const auto& slots : frames) {
    SCOPED_TRACE(std::to_string(slots[0]) + std::to_string(slots[1]) + std::to_string(slots[2]));
    std::vector<nvn::Cmd> cmds = {set_targets({target}, 0), scissor(0, 0, kSize, kSize), clear_colour(0, kClear),
                                  bind(program)};
    for (u32 k = 0; k < 3; ++k) {
      nvn::Cmd texture;
      texture.op = nvn::Cmd::Texture;
      texture.i[0] = 1;  // the fragment stage, slot 0
      texture.a[0] = slots[k] | 1 << 20;
      cmds.push_back(texture);
      cmds.push_back(scissor(s32(k) * kThird, 0, k == 2 ? s32(kSize) - 2 * kThird : kThird, kSize));
      cmds.push_back(draw());
    }
    submit({list(std::move(cmds))});
    EXPECT_EQ(wrong(read(target), target, [&](u32 x, u32) { return texels[slots[std::min(x / kThird, 2u)]]; },
                    "columns"),
              "");
  }
  if (nvn::replay::remembered_draws_on()) EXPECT_GE(remembered(), hits + 3 * (std::size(frames) - 1));
}

// Draws of one program and target in one list, the pipeline state changed between them
// by a replayed command: each draws with its own state, in the frame it is first met and
// when it is remembered, though its program, targets and pools equal the previous draw's;
// and so does a draw after the state was written between submissions.
TEST_F(Remembered, StateSetBetweenDrawsOfOneListTakesEachDraw) {
  set_colour(0, 1, 1, 0, 1);  // yellow: the channel masks tell apart what each draw wrote
  const u64 program = uniform_program();
  const u8 masks[3] = {0xf, 0x1, 0x2};
  const u32 texels[3] = {rgba8(255, 255, 0, 255), rgba8(255, 0, 0, 255), rgba8(0, 255, 0, 255)};
  auto mask_cmd = [](u32 payload) {
    nvn::Cmd c;
    c.op = nvn::Cmd::ChannelMask;
    c.payload = payload;
    return c;
  };
  auto payload = [](u8 mask) {
    std::vector<u8> p(8, 0);
    p[0] = mask;
    return p;
  };
  // Each state's pipeline made first in a frame of its own, so no draw below is skipped
  // while one compiles.
  for (u8 mask : masks) {
    g_state.channel_mask[0] = mask;
    frame(texture(kSize, kSize, kRgba8, true), program);
  }
  g_state.channel_mask[0] = 0xf;
  constexpr s32 kThird = 5;
  const u64 target = texture(kSize, kSize, kRgba8, true);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "remembered" : "first met");
    std::vector<nvn::Cmd> cmds = {set_targets({target}, 0), scissor(0, 0, kSize, kSize), clear_colour(0, kClear),
                                  bind(program)};
    for (u32 k = 0; k < 3; ++k) {
      cmds.push_back(mask_cmd(k));
      cmds.push_back(scissor(s32(k) * kThird, 0, k == 2 ? s32(kSize) - 2 * kThird : kThird, kSize));
      cmds.push_back(draw());
    }
    std::shared_ptr<nvn::CmdList> l = list(std::move(cmds));
    for (u8 mask : masks) l->payloads.push_back(payload(mask));
    submit({l});
    EXPECT_EQ(wrong(read(target), target, [&](u32 x, u32) { return texels[std::min(x / kThird, 2u)]; }, "columns"),
              "");
  }
  // The state written outside the list, between submissions, is read again too.
  g_state.channel_mask[0] = 0x1;
  EXPECT_EQ(wrong(frame(target, program), target, all(texels[1]), "written between"), "");
  g_state.channel_mask[0] = 0xf;
}

// Three draws of one list into three columns, each through its own command: a draw
// whose sets equal those the draw before bound still draws with what it reads itself.
// Each round is drawn twice: first met, then remembered.
nvn::Cmd uniform_cmd(u64 address) {
  nvn::Cmd c;
  c.op = nvn::Cmd::UniformBuffer;
  c.i[0] = 1;  // the fragment stage, block 0
  c.a[0] = address;
  c.a[1] = kBlockBytes;
  return c;
}
nvn::Cmd texture_pool_cmd(u64 pool) {
  nvn::Cmd c;
  c.op = nvn::Cmd::TexturePool;
  c.a[0] = pool;
  return c;
}
// Each column's block holds another colour: the sets are the same, only where the
// block's bytes went differs (the dynamic offsets, when blocks are bound at them).
TEST_F(Remembered, DrawsWithTheSameSetsReadTheirOwnUniformBytes) {
  const u32 colours[3] = {rgba8(255, 0, 0, 255), rgba8(0, 0, 255, 255), rgba8(255, 0, 0, 255)};
  set_colour(0, 1, 0, 0, 1);
  set_colour(0x100, 0, 0, 1, 1);
  const u64 blocks[3] = {block_gpu_, block_gpu_ + 0x100, block_gpu_};
  const u64 target = texture(kSize, kSize, kRgba8, true);
  three_columns(target, uniform_program(), [&](u32 k) { return uniform_cmd(blocks[k]); }, colours);
}

// The same texture handle under another texture pool in the middle column: a draw after
// one that bound the first pool's texture samples the second pool's, and the one after
// it the first pool's again.
TEST_F(Remembered, TheSameHandleUnderAnotherPoolSamplesThatPoolsTexture) {
  const u32 one = rgba8(200, 30, 10, 255), two = rgba8(5, 60, 250, 255);
  const u64 other = g_next += 0x1000;
  nvn::make<nvn::DescriptorPool>(other);
  register_slot(texel_texture(one), 1);
  register_slot(texel_texture(two), 1, other);
  const u64 target = texture(kSize, kSize, kRgba8, true), program = sampling_program();
  // Each texture's first use in a frame of its own (see AnotherTextureHandleSamplesItsTexture).
  const u64 warm = texture(kSize, kSize, kRgba8, true);
  frame(warm, program, {texture_pool_cmd(other)});
  frame(warm, program, {texture_pool_cmd(textures_)});
  const u64 pools[3] = {textures_, other, textures_};
  const u32 texels[3] = {one, two, one};
  three_columns(target, program, [&](u32 k) { return texture_pool_cmd(pools[k]); }, texels);
  g_state.texture_pool = textures_;
}

// Every kept set is dropped between submissions (a view they may name is going) and
// their pools are freed: the remembered draw, whose writes are the same, makes its sets
// anew instead of binding freed ones, draws the same, and binds the new ones after.
TEST_F(Remembered, KeptSetsDroppedAreNotBoundAgain) {
  const u32 one = rgba8(200, 30, 10, 255);
  register_slot(texel_texture(one), 1);
  const u64 target = texture(kSize, kSize, kRgba8, true), program = sampling_program();
  frame(texture(kSize, kSize, kRgba8, true), program);
  twice(target, program, all(one));
  nvn::replay::KeptCounts before;
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    before = nvn::replay::kept_counts();
  }
  nvn::views_going();
  // The next submission drops them; their pools go once it has completed.
  submit({list({})});
  submit({list({})});
  nvn::replay::KeptCounts now;
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    now = nvn::replay::kept_counts();
  }
  if (nvn::replay::kept_sets_on()) EXPECT_EQ(now.dropped, before.dropped + 1);
  const u64 again = sets_again();
  EXPECT_EQ(wrong(frame(target, program), target, all(one), "after the drop"), "");
  if (nvn::replay::kept_sets_on()) EXPECT_EQ(sets_again(), again) << "the dropped sets are not bound";
  EXPECT_EQ(wrong(frame(target, program), target, all(one), "drawn again"), "");
  if (nvn::replay::remembered_draws_on()) EXPECT_GT(sets_again(), again);
}

}  // namespace
}  // namespace nx::test
