// Single-command replay into the replay state: binding bounds, state records, uniform
// updates and counter reports into guest memory, deferred binds, and the raster-state
// commands with the dynamic state they emit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "nvn/device/nvn_vk_features.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_raster_state.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "tests/support/vk_validation.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using replay::g_state;

// A memory pool over host memory (guest and host addresses are the same).
struct Pool {
  // Zero-filled host buffer that backs the pool; replay writes land here and are read back through
  // at().
  std::unique_ptr<u8[]> bytes;
  u64 gpu = 0;
  u64 size = 0;
  // Each Pool gets its own object address, its host buffer as memory and a GPU address from
  // gpu_alloc, and is then passed to pool_register so replay can resolve addresses inside it.
  explicit Pool(u64 n) : bytes(new u8[n]()), size(n) {
    // Shared by all Pools; the += runs first, so the first pool's object sits at 0x7000'0100 and
    // each later one 0x100 above.
    static u64 next_object = 0x7000'0000;
    MemoryPool& p = make<MemoryPool>(next_object += 0x100);
    p.memory = reinterpret_cast<u64>(bytes.get());
    p.size = n;
    p.gpu = gpu = gpu_alloc(n);
    pool_register(&p);
  }
  u8* at(u64 offset) { return bytes.get() + offset; }
};

// In these tests i[0] is the stage or binding index, i[1] the slot, a[0] an address or value and
// a[1] a size; n, mask, payload and f keep Cmd's defaults until a test sets them.
Cmd command(u8 op, s32 i0 = 0, s32 i1 = 0, u64 a0 = 0, u64 a1 = 0) {
  Cmd c;
  c.op = op;
  c.i[0] = i0;
  c.i[1] = i1;
  c.a[0] = a0;
  c.a[1] = a1;
  return c;
}

// Replays one command with a null command buffer and empty Targets; with the default empty list,
// every payload index is out of range.
void run(const Cmd& c, const CmdList& list = CmdList{}) { draw_command(VK_NULL_HANDLE, c, list, Targets{}); }

TEST(DrawCommand, BindingBoundsAcceptTheLastSlotAndDropThePastAndNegative) {
  // taken says whether exactly one slot of the four binding tables should end up holding the
  // command's value.
  struct Case {
    u8 op;
    s32 stage, slot;
    bool taken;
  } cases[] = {
      {Cmd::UniformBuffer, 5, 17, true},  {Cmd::UniformBuffer, 6, 0, false}, {Cmd::UniformBuffer, 0, 18, false},
      {Cmd::UniformBuffer, -1, 0, false}, {Cmd::UniformBuffer, 0, -1, false}, {Cmd::StorageBuffer, 5, 15, true},
      {Cmd::StorageBuffer, 0, 16, false}, {Cmd::Texture, 5, 31, true},       {Cmd::Texture, 0, 32, false},
      {Cmd::Texture, -6, 3, false},       {Cmd::Image, 5, 15, true},         {Cmd::Image, 0, 16, false},
  };
  // Each case binds a fresh value, so a match can only come from that case's command.
  u64 value = 100;
  for (const Case& c : cases) {
    g_state = {};
    ++value;
    run(command(c.op, c.stage, c.slot, value, 64));
    u64 seen = 0;
    // The scan limits 18, 16, 32 and 16 cover the uniform, storage, texture and image tables, so a
    // bind that lands in the wrong slot also counts.
    for (int st = 0; st < 6; ++st)
      for (int sl = 0; sl < 32; ++sl) {
        if (sl < 18) seen += g_state.uniform[st][sl].address == value;
        if (sl < 16) seen += g_state.storage[st][sl].address == value;
        seen += g_state.textures[st][sl] == value;
        if (sl < 16) seen += g_state.images[st][sl] == value;
      }
    // op is printed as int because a u8 would print as a character.
    EXPECT_EQ(seen, c.taken ? 1u : 0u) << int(c.op) << " stage " << c.stage << " slot " << c.slot;
  }
  // For vertex buffers i[0] is the binding index: 15 is kept, while 16 and -1 bind nothing.
  g_state = {};
  run(command(Cmd::VertexBuffer, 15, 0, 7, 8));
  run(command(Cmd::VertexBuffer, 16, 0, 9, 9));
  run(command(Cmd::VertexBuffer, -1, 0, 9, 9));
  EXPECT_EQ(g_state.vertex[15].address, 7u);
  for (const replay::BufferRange& v : g_state.vertex) EXPECT_NE(v.address, 9u);
}

// The command's payload field indexes into these byte vectors.
CmdList list_with(std::vector<std::vector<u8>> payloads) {
  CmdList l;
  l.payloads = std::move(payloads);
  return l;
}

TEST(DrawCommand, StateRecordsNeedTheirPayloadAndBlendTargetsStopAt7) {
  g_state = {};
  // Every u32 after the first reads 0x11111111, so a copied blend record is easy to see.
  std::vector<u8> blend(28, 0x11);
  u32 target = 7;
  // The first four bytes hold the target index; the second copy of the record gets target 8.
  std::memcpy(blend.data(), &target, 4);
  std::vector<u8> blend8 = blend;
  target = 8;
  std::memcpy(blend8.data(), &target, 4);
  // Payloads 2 and 3 show that a depth-stencil record needs 40 bytes: 39 is ignored and 40 is
  // copied.
  CmdList list = list_with({blend, blend8, std::vector<u8>(39, 0x22), std::vector<u8>(40, 0x33)});
  Cmd c = command(Cmd::Blend);
  c.payload = 0;
  run(c, list);
  EXPECT_EQ(g_state.blend[7].src_color, 0x11111111u);
  c.payload = 1;
  run(c, list);
  for (const BlendTarget& b : g_state.blend) EXPECT_NE(b.target, 8u);
  Cmd ds = command(Cmd::DepthStencil);
  ds.payload = 2;  // 39 bytes: too short
  run(ds, list);
  EXPECT_EQ(g_state.depth_stencil.depth_func, 0u);
  ds.payload = 3;
  run(ds, list);
  EXPECT_EQ(g_state.depth_stencil.depth_func, 0x33333333u);
  ds.payload = 9;  // past the payloads
  // Without this reset depth_func would still hold 0x33333333, and the check could not show that
  // index 9 was ignored.
  g_state.depth_stencil = {};
  run(ds, list);
  EXPECT_EQ(g_state.depth_stencil.depth_func, 0u);
}

TEST(DrawCommand, CountZeroAttributeOrStreamStateEmptiesTheVectorWhateverPayloadsTheListHolds) {
  for (u8 op : {u8(Cmd::VertexAttribState), u8(Cmd::VertexStreamState)}) {
    g_state = {};
    // 48 bytes is enough for two records of either kind, so count 2 fills the vector.
    CmdList list = list_with({std::vector<u8>(48, 1)});
    Cmd c = command(op);
    c.n = 2;
    c.payload = 0;
    run(c, list);
    EXPECT_EQ(op == Cmd::VertexAttribState ? g_state.attribs.size() : g_state.streams.size(), 2u);
    c.n = 0;
    // Count 0 clears the vector even with no payload to read.
    c.payload = kNoPayload;
    run(c, list);
    EXPECT_TRUE(g_state.attribs.empty());
    EXPECT_TRUE(g_state.streams.empty());
    // A count whose payload is too short changes nothing.
    c.n = 3;
    c.payload = 0;
    // 35 bytes for attributes and 23 for streams fall short of three records, so the vectors stay
    // empty.
    run(c, list_with({std::vector<u8>(op == Cmd::VertexAttribState ? 35 : 23, 1)}));
    EXPECT_TRUE(g_state.attribs.empty() && g_state.streams.empty());
  }
}

TEST(DrawCommand, UniformUpdatesWriteOnlyInsideTheBufferAndThePool) {
  Pool pool(0x1000);
  std::vector<u8> data(64, 0xAB);
  CmdList list = list_with({data});
  // The buffer is 32 bytes at pool offset 0x100, and the payload holds 64 bytes.
  Cmd c = command(Cmd::UpdateUniformBuffer, 0, 0, pool.gpu + 0x100, 32);
  c.a[2] = 8;  // offset 8 in a 32-byte buffer: 24 bytes may be written
  c.payload = 0;
  run(c, list);
  // Trace: the write starts at 0x100 + 8 = 0x108 and stops at the buffer end 0x100 + 32 = 0x120,
  // so only 24 of the 64 bytes are written.
  for (u64 i = 0; i < 0x200; ++i)
    EXPECT_EQ(*pool.at(i), (i >= 0x108 && i < 0x120) ? 0xAB : 0) << "byte " << i;
  // An offset at or past the buffer's end writes nothing.
  std::memset(pool.at(0), 0, 0x1000);
  c.a[2] = 32;
  run(c, list);
  // Running past the pool: only the pool's own bytes.
  c = command(Cmd::UpdateUniformBuffer, 0, 0, pool.gpu + 0xFF0, 256);
  c.payload = 0;
  run(c, list);
  u64 written = 0;
  for (u64 i = 0; i < 0x1000; ++i) written += *pool.at(i) == 0xAB;
  EXPECT_EQ(written, 16u);
  // An address in no pool: nothing.
  c = command(Cmd::UpdateUniformBuffer, 0, 0, 0x10, 256);
  c.payload = 0;
  run(c, list);
}

TEST(DrawCommand, CounterReportsCountUpWithTimesAndLandOnlyWhollyInAPool) {
  Pool pool(0x1000);
  u64 first[2], second[2];
  // A report writes 16 bytes: a count, then a time; within this test the counts go 1, 2, 3.
  run(command(Cmd::ReportCounter, 0, 0, pool.gpu + 0x40));
  std::memcpy(first, pool.at(0x40), 16);
  Cmd other = command(Cmd::ReportCounter, 0, 0, pool.gpu + 0x80);
  // n is the counter type.
  other.n = 70;  // a type of 64 and above still writes
  run(other);
  std::memcpy(second, pool.at(0x80), 16);
  EXPECT_EQ(first[0], 1u);
  EXPECT_EQ(second[0], 2u);
  EXPECT_LE(first[1], second[1]);
  EXPECT_NE(first[1], 0u);
  // Eight of the sixteen bytes past the pool's end: no report, no count.
  run(command(Cmd::ReportCounter, 0, 0, pool.gpu + 0xFF8));
  u64 tail = 0;
  std::memcpy(&tail, pool.at(0xFF8), 8);
  EXPECT_EQ(tail, 0u);
  run(command(Cmd::ReportCounter, 0, 0, pool.gpu + 0x100));
  u64 third = 0;
  std::memcpy(&third, pool.at(0x100), 8);
  EXPECT_EQ(third, 3u);
}

TEST(DrawCommand, DeferredBindsReadTheGuestArrayAndTreatTheFirstSlotAsUnsigned) {
  g_state = {};
  // The first four words are texture values; the last four are two address and size pairs, (0x100,
  // 0x20) and (0x200, 0x40).
  u64 words[8] = {11, 12, 13, 14, 0x100, 0x20, 0x200, 0x40};
  // Host bytes standing for guest memory: replay reads only arrays the guest maps.
  vm_set(reinterpret_cast<u64>(words), sizeof words, kMemNormal, kPermR | kPermW);
  Cmd c = command(Cmd::DeferredBind, 2, 29, reinterpret_cast<u64>(words));
  c.n = 4;
  // mask picks the table: with n 4 from slot 29, slots 29 to 31 take 11, 12 and 13, and 14 is
  // dropped.
  c.mask = 0;  // textures: slots 29, 30, 31 taken, 32 past the end
  run(c);
  EXPECT_EQ(g_state.textures[2][29], 11u);
  EXPECT_EQ(g_state.textures[2][31], 13u);
  c = command(Cmd::DeferredBind, 1, 16, reinterpret_cast<u64>(words + 4));
  c.n = 2;
  // Two pairs fill uniform slots 16 and 17, address then size.
  c.mask = 2;  // uniform buffers: address, size pairs
  run(c);
  EXPECT_EQ(g_state.uniform[1][16].address, 0x100u);
  EXPECT_EQ(g_state.uniform[1][17].size, 0x40u);
  // Snapshot so the two bad binds below can be shown to change no texture slot.
  replay::State before = g_state;
  c = command(Cmd::DeferredBind, 0, -1, reinterpret_cast<u64>(words));
  c.n = 3;
  run(c);
  c = command(Cmd::DeferredBind, -2, 0, reinterpret_cast<u64>(words));
  c.n = 3;
  run(c);
  EXPECT_EQ(std::memcmp(before.textures, g_state.textures, sizeof before.textures), 0) << "negative slot or stage";
}

TEST(RasterCommand, StencilFacesOffsetBoundsAndClamp) {
  g_state = {};
  // mask selects faces: bit 1 sets index 0 and bit 2 sets index 1, so mask 3 sets both.
  Cmd c = command(Cmd::StencilRef);
  c.n = 5;
  c.mask = 1;
  // raster_command returns true for ops it handles.
  EXPECT_TRUE(replay::raster_command(c));
  c.n = 9;
  c.mask = 2;
  replay::raster_command(c);
  EXPECT_EQ(g_state.stencil_ref[0], 5);
  EXPECT_EQ(g_state.stencil_ref[1], 9);
  c.op = Cmd::StencilValueMask;
  c.mask = 3;
  c.n = 0x0F;
  replay::raster_command(c);
  EXPECT_EQ(g_state.stencil_compare[0], 0x0F);
  EXPECT_EQ(g_state.stencil_compare[1], 0x0F);
  // Of the three floats, f[1] (2.5) is the one that lands in offset_units.
  c = command(Cmd::PolygonOffsetClamp);
  c.f[0] = 1.5f, c.f[1] = 2.5f, c.f[2] = 0.25f;
  replay::raster_command(c);
  EXPECT_EQ(g_state.offset_units, 2.5f);
  c = command(Cmd::DepthClamp);
  c.n = 1;
  replay::raster_command(c);
  EXPECT_EQ(g_state.depth_clamp, 1);
  // Non-raster ops, and the unassigned op 39, return false.
  for (u8 op : {u8(Cmd::SetRenderTargets), u8(Cmd::CallCommands), u8(Cmd::CopyTextureToTexture), u8(39)})
    EXPECT_FALSE(replay::raster_command(command(op)));
}

// Recording fakes of the dynamic-state slots.
struct Call {
  // what names the slot called; stencil calls put their value in a, while bias puts constant,
  // clamp and slope in a, b and c.
  std::string what;
  u32 faces;
  float a, b, c;
};
// Shared by every test; install_fakes clears it.
std::vector<Call> g_calls;
void fake_ref(VkCommandBuffer, VkStencilFaceFlags f, uint32_t v) { g_calls.push_back({"ref", f, float(v), 0, 0}); }
void fake_compare(VkCommandBuffer, VkStencilFaceFlags f, uint32_t v) {
  g_calls.push_back({"compare", f, float(v), 0, 0});
}
void fake_write(VkCommandBuffer, VkStencilFaceFlags f, uint32_t v) { g_calls.push_back({"write", f, float(v), 0, 0}); }
// Parameters follow vkCmdSetDepthBias: constant factor, clamp, slope factor.
void fake_bias(VkCommandBuffer, float constant, float clamp, float slope) {
  g_calls.push_back({"bias", 0, constant, clamp, slope});
}

// Replaces the function pointers replay calls through, so raster_dynamic records its calls instead
// of reaching Vulkan; the pointers stay replaced after the test.
void install_fakes() {
  vk::p_vkCmdSetStencilReference = fake_ref;
  vk::p_vkCmdSetStencilCompareMask = fake_compare;
  vk::p_vkCmdSetStencilWriteMask = fake_write;
  vk::p_vkCmdSetDepthBias = fake_bias;
  g_calls.clear();
}

TEST(RasterDynamic, EqualFacesMakeOneCallAndDifferentOnesTwo) {
  install_fakes();
  g_state = {};
  // Equal references give one front-and-back call, the differing compare masks give separate front
  // and back calls, and equal write masks give one call, then bias: five calls in all, or four
  // with NX_OLD_STENCIL.
  g_state.stencil_ref[0] = g_state.stencil_ref[1] = 5;
  g_state.stencil_compare[0] = 0xF0, g_state.stencil_compare[1] = 0x0F;
  g_state.stencil_write[0] = g_state.stencil_write[1] = 0xFF;
  g_state.offset_units = 3, g_state.offset_factor = 2, g_state.offset_clamp = 0.5f;
  VkPhysicalDeviceFeatures features{};
  // depthBiasClamp is false here, so the clamp passed to the bias call is 0.
  publish_vk_features(features);
  replay::raster_dynamic(VK_NULL_HANDLE, false);
  // Read here so the test accepts either stencil mode.
  const bool old = plat::env_flag("NX_OLD_STENCIL");
  ASSERT_EQ(g_calls.size(), old ? 4u : 5u);
  EXPECT_EQ(g_calls[0].what, "ref");
  EXPECT_EQ(g_calls[0].faces, u32(VK_STENCIL_FACE_FRONT_AND_BACK));
  EXPECT_EQ(g_calls[0].a, old ? 0.0f : 5.0f) << "NX_OLD_STENCIL draws with reference 0";
  if (!old) {
    EXPECT_EQ(g_calls[1].faces, u32(VK_STENCIL_FACE_FRONT_BIT));
    EXPECT_EQ(g_calls[1].a, float(0xF0));
    EXPECT_EQ(g_calls[2].faces, u32(VK_STENCIL_FACE_BACK_BIT));
    EXPECT_EQ(g_calls[2].a, float(0x0F));
  }
  const Call& bias = g_calls.back();
  EXPECT_EQ(bias.what, "bias");
  EXPECT_EQ(bias.a, 3.0f);
  EXPECT_EQ(bias.b, 0.0f) << "no clamp without depthBiasClamp";
  EXPECT_EQ(bias.c, 2.0f);
  // With depthBiasClamp on, the 0.5 from offset_clamp is passed through.
  features.depthBiasClamp = VK_TRUE;
  publish_vk_features(features);
  g_calls.clear();
  replay::raster_dynamic(VK_NULL_HANDLE, false);
  EXPECT_EQ(g_calls.back().b, 0.5f);
}

// NX_EQUAL_SLACK=2 (an entry of its own).
TEST(RasterDynamicSwitch, EqualSlackLowersTheBiasForEqualDrawsWithoutWrites) {
  install_fakes();
  g_state = {};
  g_state.offset_units = 3, g_state.offset_factor = 2, g_state.offset_clamp = 0.5f;
  VkPhysicalDeviceFeatures features{};
  features.depthBiasClamp = VK_TRUE;
  publish_vk_features(features);
  DepthStencilInfo ds{};
  // Depth func 3 without depth writes qualifies; a depth write or func 5 does not.
  ds.depth_func = 3;
  EXPECT_TRUE(equal_slack_pass(ds));
  ds.depth_write = 1;
  EXPECT_FALSE(equal_slack_pass(ds));
  ds.depth_write = 0;
  ds.depth_func = 5;
  EXPECT_FALSE(equal_slack_pass(ds)) << "GREATER only with NX_GREATER_SLACK=1";
  // With slack 2 the constant drops from 3 to 1 and the slope from 2 to 1.5, and the clamp is 0
  // even though depthBiasClamp is on.
  replay::raster_dynamic(VK_NULL_HANDLE, true);
  const Call& bias = g_calls.back();
  EXPECT_EQ(bias.a, 1.0f);
  EXPECT_EQ(bias.c, 1.5f);
  EXPECT_EQ(bias.b, 0.0f);
}

// NX_OLD_STENCIL (an entry of its own): a guest reference of 5 still draws with 0.
TEST(RasterDynamicSwitch, OldStencilIgnoresTheGuestValues) {
  install_fakes();
  g_state = {};
  g_state.stencil_ref[0] = g_state.stencil_ref[1] = 5;
  // The state is zero apart from the references, yet the reference call carries 0 and the next two
  // calls carry 255.
  replay::raster_dynamic(VK_NULL_HANDLE, false);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].a, 0.0f);
  EXPECT_EQ(g_calls[1].a, 255.0f);
  EXPECT_EQ(g_calls[2].a, 255.0f);
}

// The six raster-state entry points record one command each, with the faces and values
// cut to their widths.
TEST(RasterRecord, EntryPointsRecordTheirCommands) {
  // args go into x1 onward and floats bitwise into v0 onward; n, mask and f are the expected
  // recorded fields.
  struct Case {
    const char* name;
    std::vector<u64> args;
    std::vector<float> floats;
    u8 op;
    u32 n, mask;
    float f[3];
  } cases[] = {
      {"nvnCommandBufferSetStencilRef", {7, 0x1FF}, {}, Cmd::StencilRef, 0xFF, 3, {}},
      {"nvnCommandBufferSetStencilMask", {2, 0x30}, {}, Cmd::StencilMask, 0x30, 2, {}},
      {"nvnCommandBufferSetStencilValueMask", {1, 0x0F}, {}, Cmd::StencilValueMask, 0x0F, 1, {}},
      {"nvnCommandBufferSetPolygonOffsetClamp", {}, {1.5f, 2.5f, 0.125f}, Cmd::PolygonOffsetClamp, 0, 0,
       {1.5f, 2.5f, 0.125f}},
      {"nvnCommandBufferSetDepthBounds", {3}, {0.25f, 0.75f}, Cmd::DepthBounds, 1, 0, {0.25f, 0.75f, 0}},
      {"nvnCommandBufferSetDepthClamp", {2}, {}, Cmd::DepthClamp, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPU cpu{};
    // Each case gets its own command buffer address from its index.
    const u64 cb = 0x7100'0000 + 0x100 * u64(&c - cases);
    cpu.x[0] = cb;
    cpu.x[1] = 0;
    hle_lookup("nvnCommandBufferInitialize")(cpu);
    cpu = CPU{};
    cpu.x[0] = cb;
    for (size_t k = 0; k < c.args.size(); ++k) cpu.x[1 + k] = c.args[k];
    for (size_t k = 0; k < c.floats.size(); ++k) std::memcpy(&cpu.v[k], &c.floats[k], 4);
    HostFn fn = hle_lookup(c.name);
    ASSERT_NE(fn, nullptr);
    fn(cpu);
    cpu = CPU{};
    cpu.x[0] = cb;
    // EndRecording returns a handle in x0, which command_list resolves to the recorded list.
    hle_lookup("nvnCommandBufferEndRecording")(cpu);
    std::shared_ptr<CmdList> list = command_list(cpu.x[0]);
    ASSERT_TRUE(list && list->commands.size() == 1);
    const Cmd& got = list->commands[0];
    EXPECT_EQ(got.op, c.op);
    EXPECT_EQ(got.n, c.n);
    EXPECT_EQ(got.mask, c.mask);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got.f[k], c.f[k]);
  }
}

// Entries with a log of their own.
TEST(ReplayLog, DepthBoundsAndCounterTypesLogOnce) {
  Cmd bounds = command(Cmd::DepthBounds);
  bounds.n = 1;
  bounds.f[0] = 0.25f, bounds.f[1] = 0.5f;
  // Three identical depth-bounds commands must produce a single log line.
  for (int i = 0; i < 3; ++i) replay::raster_command(bounds);
  Pool pool(0x1000);
  // Type 5 logs once; type 64 never logs but still writes its report.
  for (u32 type : {5u, 5u, 64u, 64u}) {
    Cmd c = command(Cmd::ReportCounter, 0, 0, pool.gpu);
    c.n = type;
    run(c);
  }
  u64 count = 0;
  std::memcpy(&count, pool.at(0), 8);
  EXPECT_EQ(count, 4u) << "type 64 still writes";
  const std::string log = test::run_log();
  auto times = [&](const char* what) {
    int n = 0;
    // Searching again from at + 1 counts every occurrence in the captured log.
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(times("nvn: depth bounds test enabled (0.25..0.5), not applied"), 1);
  // The trailing line break keeps longer type numbers that start with 5 from matching.
  EXPECT_EQ(times("nvn: first counter report of type 5\n"), 1);
  EXPECT_EQ(times("first counter report of type 64"), 0);
}

}  // namespace
}  // namespace nx::nvn
