/*
 * A gtest fixture that records, for each Vulkan draw, the viewport, the scissor and the ultrawide
 * draw state current when it was recorded. SetUp swaps the vk:: entry points for setting the
 * viewport, setting the scissor and drawing with capture hooks that forward to the saved
 * functions; TearDown puts them back. The viewport and scissor hooks update a shared last-seen
 * record, and the draw hook copies that record into drawn_. The helpers build guest programs from
 * fixed SPIR-V, create cleared textures, and submit one draw list per call against the fixture's
 * texture and sampler pools.
 */
#include "tests/replay/uw_fixture.h"

#include <cstring>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_descriptor_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "nvn/front/nvn_sha1.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_ultrawide_draw.h"
#include "nvn/resources/nvn_image.h"
#include "game/nvn_ultrawide.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/replay/guest_program.h"
#include "uw_cover_vert.h"
#include "uw_quad_vert.h"
#include "uw_sample_frag.h"
#include "uw_solid_frag.h"
#include "vk/vk_gen.h"

namespace nx::test {

namespace {

// The draw hook copies this record, so a draw with no viewport or scissor call of its own carries
// the last ones seen.
Drawn g_last{};
std::vector<Drawn>* g_drawn = nullptr;
PFN_vkCmdSetViewport g_real_viewport = nullptr;
PFN_vkCmdSetScissor g_real_scissor = nullptr;
PFN_vkCmdDraw g_real_draw = nullptr;

void VKAPI_CALL capture_viewport(VkCommandBuffer cb, u32 first, u32 count, const VkViewport* v) {
  // Only the first viewport is kept, whatever `first` and `count` say.
  g_last.viewport = v[0];
  g_real_viewport(cb, first, count, v);
}
void VKAPI_CALL capture_scissor(VkCommandBuffer cb, u32 first, u32 count, const VkRect2D* r) {
  g_last.scissor = r[0];
  g_real_scissor(cb, first, count, r);
}
void VKAPI_CALL capture_draw(VkCommandBuffer cb, u32 count, u32 instances, u32 first, u32 first_instance) {
  // Read when vkCmdDraw is recorded, so each entry holds the ultrawide state of its own draw.
  g_last.x_scale = nvn::uw_draw().x_scale;
  g_last.anchor_left = nvn::uw_draw().anchor_left;
  // Null outside a fixture, so those draws are forwarded but not recorded.
  if (g_drawn) g_drawn->push_back(g_last);
  g_real_draw(cb, count, instances, first, first_instance);
}

// Shared by every fixture, so addresses do not repeat within the process; the first SetUp takes
// 0x7E00010100 for textures_ and 0x7E00010200 for samplers_.
u64 g_next_texture = 0x7E00010000;

}  // namespace

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search restarts one byte past each hit, so overlapping matches count: "aa" in "aaa" gives
  // 2.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

u64 keyed_program(u32 seed, u32 kind) {
  constexpr u32 kCode = 0x80;
  // The memory pool is set up once and shared by all programs; `used` moves 0x100 per stage.
  static u64 gpu = 0, memory = 0, used = 0;
  if (!memory) {
    // Rounds up to 4 KiB; the extra 0x1000 leaves 0x10000 bytes after alignment.
    memory = (nvn_test::guest_block(0x11000) + 0xfff) & ~0xfffull;
    const u64 builder = nvn_test::guest_block(64), pool = nvn_test::guest_block(256);
    nvn_test::nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
    nvn_test::nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, memory, 0x10000});
    nvn_test::nvn_call("nvnMemoryPoolInitialize", {pool, builder});
    gpu = nvn_test::nvn_call("nvnMemoryPoolGetBufferAddress", {pool});
  }
  const std::string dir = nvn_test::load_game() + "/spirv/";
  struct Stage {
    const u32* words;
    size_t bytes;
  } stages[2] = {{k_uw_quad_vert, sizeof k_uw_quad_vert}, {k_uw_sample_frag, sizeof k_uw_sample_frag}};
  if (kind != kOffScreen) stages[0] = {k_uw_cover_vert, sizeof k_uw_cover_vert};
  if (kind == kCoverGreen) stages[1] = {k_uw_solid_frag, sizeof k_uw_solid_frag};
  u64 records[4];
  for (u32 k = 0; k < 2; ++k) {
    u8* code = reinterpret_cast<u8*>(memory + used);
    // The bytes depend only on seed and stage, so the same seed gives the same keys. For seed 0,
    // stage 0 starts at 0x3b and stage 1 at 0x64.
    for (u32 i = 0; i < kCode; ++i) code[i] = u8(0x3b + (seed * 2 + k) * 41 + i * 13);
    // The SPIR-V is written under the hash of those bytes; if the file cannot be opened it is
    // skipped.
    FILE* f = std::fopen((dir + nvn::shader_hash(code, kCode) + ".spv").c_str(), "wb");
    if (f) {
      std::fwrite(stages[k].words, 1, stages[k].bytes, f);
      std::fclose(f);
    }
    const u64 control = nvn_test::guest_block(0x880);
    CPU cpu = nvn_test::fresh_cpu();
    const u64 args[7] = {control, kCode, kCode, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i) cpu.x[i] = args[i];
    nx::call(cpu, nvn_test::main_symbol("nvn_control_section"));
    // Each stage adds two entries, its code's GPU address and its control block, giving the
    // two-entry list passed to nvnProgramSetShaders.
    records[2 * k] = gpu + used;
    records[2 * k + 1] = control;
    used += 0x100;
  }
  const u64 list = nvn_test::guest_block(sizeof records);
  std::memcpy(reinterpret_cast<void*>(list), records, sizeof records);
  const u64 program = nvn_test::guest_block(64);
  nvn_test::nvn_call("nvnProgramInitialize", {program});
  nvn_test::nvn_call("nvnProgramSetShaders", {program, 2, list});
  return program;
}

// Empty if the program is unknown or has no such stage.
std::string stage_key(u64 program, u32 stage) {
  const std::vector<const nvn::ShaderInfo*>* stages = nvn::program_shaders(program);
  std::string key;
  if (stages)
    for (const nvn::ShaderInfo* s : *stages)
      if (s->stage == stage) key = s->key;
  return key;
}

void UwFixture::SetUp() {
  PassTest::SetUp();
  g_drawn = &drawn_;
  g_real_viewport = vk::p_vkCmdSetViewport;
  g_real_scissor = vk::p_vkCmdSetScissor;
  g_real_draw = vk::p_vkCmdDraw;
  vk::p_vkCmdSetViewport = capture_viewport;
  vk::p_vkCmdSetScissor = capture_scissor;
  vk::p_vkCmdDraw = capture_draw;
  textures_ = g_next_texture += 0x100;
  samplers_ = g_next_texture += 0x100;
  nvn::make<nvn::DescriptorPool>(textures_);
  nvn::make<nvn::DescriptorPool>(samplers_);
  nvn::SamplerInfo sampler;
  // Sampler index 1 gets a default SamplerInfo.
  nvn::register_info(samplers_, 1, sampler);
}

void UwFixture::TearDown() {
  vk::p_vkCmdSetViewport = g_real_viewport;
  vk::p_vkCmdSetScissor = g_real_scissor;
  vk::p_vkCmdDraw = g_real_draw;
  g_drawn = nullptr;
  // Leaves a null program so the next test starts from empty replay state.
  nvn::replay::g_state = {};
  nvn::replay::g_state.program = null_program();
  PassTest::TearDown();
}

u64 UwFixture::uw_texture(u32 width, u32 height, u32 flags, bool target, u64 address) {
  const u64 handle =
      texture_at(address ? address : (g_next_texture += 0x100), width, height, kRgba8, flags, target, 1);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  // Cleared to grey once so that sampling it reads defined texels.
  submit({list({set_targets({handle}, 0), clear_colour(0, grey)})});
  return handle;
}

void UwFixture::submit_draws(u64 target, u64 source, std::vector<nvn::Cmd> cmds) {
  CPU cpu{};
  cpu.x[0] = textures_;
  cpu.x[1] = 1;
  cpu.x[2] = source;
  // Registers `source` at index 1 of the texture pool through the HLE entry point.
  nx::hle_lookup("nvnTexturePoolRegisterTexture")(cpu);
  auto& s = nvn::replay::g_state;
  s.texture_pool = textures_;
  s.sampler_pool = samplers_;
  // Sets 0x100001, which is 1 in the low bits plus 1 at bit 20, matching texture index 1 and
  // sampler index 1.
  s.textures[1][0] = 1 | (1ull << 20);
  // The targets must come first, so they are inserted ahead of the caller's commands.
  cmds.insert(cmds.begin(), set_targets({target}, 0));
  submit({list(std::move(cmds))});
}

nvn::Cmd UwFixture::draw_of(s32 count) {
  nvn::Cmd d = draw();
  d.i[1] = count;
  return d;
}

void UwFixture::draw_with(u64 program, u64 target, u64 source, bool depth_test, s32 count,
                          std::array<s32, 4> viewport, std::array<s32, 4> scissor) {
  auto& s = nvn::replay::g_state;
  s.depth_stencil.depth_test = depth_test;
  s.scissor_set = 1;
  // The scissor state is set before submitting, because the submitted draw reads it from g_state.
  std::memcpy(s.scissor, scissor.data(), 16);
  submit_draws(target, source, {bind(program), this->viewport(viewport[0], viewport[1], viewport[2], viewport[3]),
                                draw_of(count)});
}

}  // namespace nx::test
