// Texture handles: the split, resolution through the pools at the replay's mark, the
// choice between a slot's live texture and its snapshot, the per-submission cache and
// its generations, and what one draw's gathered textures carry.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_incarnation.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "nvn/replay/nvn_clears.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/compare_twin.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_image_views.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "tests/replay/pass_fixture.h"
#include "tests/replay/guest_pools.h"

namespace nx::test {
namespace {

using nvn::DescriptorBinding;
using nvn::SamplerInfo;
using nvn::ShaderInfo;
using nvn::Texture;
using nvn::replay::g_state;
using nvn::replay::g_textures;
using nvn::replay::HandleSlot;
using ull = unsigned long long;

// Each call returns an address 0x100 above the last, the first being 0x7D10000100. The counter is
// static and shared by every test in the process, so pools and textures made by different tests
// never share a key.
u64 fresh_address() {
  static u64 next = 0x7D10000000;
  return next += 0x100;
}

// Creates a square single-level texture object keyed by a new address and returns that address.
// The tests pass it as the texture's identity to slot registration and compare lookup results
// against it.
u64 make_texture(u32 width, u32 format = kRgba8) {
  const u64 address = fresh_address();
  Texture& t = nvn::make<Texture>(address);
  t.target = 1;
  t.format = format;
  t.levels = 1;
  t.width = t.height = width;
  t.depth = 1;
  return address;
}

// Registers the way the guest does, recording the slot's history and its snapshot.
void register_slot(u64 pool, u32 slot, u64 texture) {
  // The HLE function reads its arguments from the CPU registers, so pool, slot and texture go in
  // x0, x1 and x2 in that order.
  CPU cpu{};
  cpu.x[0] = pool;
  cpu.x[1] = slot;
  cpu.x[2] = texture;
  nx::hle_lookup("nvnTexturePoolRegisterTexture")(cpu);
}

u64 snapshot_of(u64 pool, u32 slot) {
  // A shared lock is enough because this only reads the object table. at() throws if the pool or
  // the slot's snapshot is absent, so callers use this only on slots already registered.
  std::shared_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
  const auto* p = dynamic_cast<const nvn::DescriptorPool*>(nvn::objects().at(pool).get());
  return p->snapshots.at(slot);
}

// All other sampler fields keep their defaults, so the tests compare only the two filters.
SamplerInfo filters(u32 min, u32 mag) {
  SamplerInfo s;
  s.min_filter = min;
  s.mag_filter = mag;
  return s;
}

// The texture index goes in bits 0 to 19 and the sampler index from bit 20, so handle_of(5, 2) is
// 0x200005. A texture index must fit in 20 bits, or it spills into the sampler field.
constexpr u64 handle_of(u32 texture, u32 sampler) { return texture | u64(sampler) << 20; }

// A texture pool and a sampler pool of their own, in the replay state.
class Handles : public ::testing::Test {
 protected:
  // New addresses for both pools in every test keep slots registered by earlier tests out of this
  // one's lookups.
  void SetUp() override {
    textures_ = fresh_address();
    samplers_ = fresh_address();
    use_descriptor_pools(textures_, samplers_);
  }
  u64 textures_ = 0, samplers_ = 0;
};

// Each case checks both halves. 0xFFFFF is the largest texture index, 0x100000 the smallest
// non-zero sampler, and 0xFFFFFFFF fills both fields.
TEST(HandleSplit, TwentyTextureBitsThenTwelveSamplerBits) {
  struct Case {
    u64 handle;
    u32 texture, sampler;
  } cases[] = {
      {0, 0, 0},
      {0xFFFFF, 0xFFFFF, 0},
      {0x100000, 0, 1},
      {0xFFFFFFFF, 0xFFFFF, 0xFFF},
      {0xABCDE | 0x123ull << 20 | 0x5ull << 32, 0xABCDE, 0x123},  // the high word is not used
  };
  for (const Case& c : cases) {
    // Seeded with 99 so the zero-sampler cases fail if handle_texture leaves its out-parameter
    // unwritten.
    u32 sampler = 99;
    EXPECT_EQ(nvn::replay::handle_texture(c.handle, &sampler), c.texture) << std::hex << c.handle;
    EXPECT_EQ(sampler, c.sampler) << std::hex << c.handle;
  }
}

// Run with and without NX_MARK_EMPTY_OLD.
TEST_F(Handles, SlotsResolveAsTheyWereAtTheReplayMark) {
  // At the mark, slot 5 holds a and sampler 2 has min filter 1. Afterwards slot 5 takes b, sampler
  // 2 takes min filter 3, and slot 6 gets a for the first time. Lookups inside the scope must see
  // the first state, and lookups after it the second.
  const u64 a = make_texture(16), b = make_texture(32);
  register_slot(textures_, 5, a);
  const u64 snap_a = snapshot_of(textures_, 5);
  nvn::register_info(samplers_, 2, filters(1, 1));
  // The mark is taken between the two rounds of registration, so everything registered after this
  // line lies past it.
  const u64 mark = nvn::current_epoch();
  register_slot(textures_, 5, b);
  const u64 snap_b = snapshot_of(textures_, 5);
  nvn::register_info(samplers_, 2, filters(3, 0));
  register_slot(textures_, 6, a);  // empty at the mark
  u64 t = 0;
  SamplerInfo s;
  bool found = false;
  {
    nvn::ReplayScope scope(mark);
    ASSERT_EQ(nvn::t_replay_mark, mark);
    nvn::replay::lookup_handle(handle_of(5, 2), t, s, nullptr, &found);
    EXPECT_EQ(t, a);
    EXPECT_TRUE(found);
    EXPECT_EQ(s.min_filter, 1u);
    nvn::replay::lookup_handle(handle_of(6, 2), t, s, nullptr, nullptr);
    // Slot 6 was empty at the mark. mark_empty_old decides whether that yields no texture or falls
    // forward to the slot's current texture.
    EXPECT_EQ(t, nvn::mark_empty_old() ? 0 : a);
    // The explanation depends on the texture index alone: sampler 3 here, unlike the lookups' 2.
    // It lists the slot's texture at the mark and now, each with its snapshot and shape.
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "{id 5 mark %llu now %llu: at mark %llx(16x16 f25 m0) snap %llx(16x16 f25 m0); current "
                  "%llx(32x32 f25 m0) snap %llx(32x32 f25 m0)}",
                  (ull)mark, (ull)nvn::current_epoch(), (ull)a, (ull)snap_a, (ull)b, (ull)snap_b);
    EXPECT_EQ(nvn::replay::explain_texture_slot(handle_of(5, 3)), expected);
  }
  // Outside the scope, lookups resolve the current state. The view is stored straight into the
  // pool's per-slot map under an exclusive lock, since this writes the object table.
  nvn::ViewInfo view;
  view.base_level = 7;
  {
    std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
    dynamic_cast<nvn::DescriptorPool*>(nvn::objects().at(textures_).get())->views[5] = view;
  }
  nvn::ViewInfo seen;
  nvn::replay::lookup_handle(handle_of(5, 2), t, s, &seen, &found);
  EXPECT_EQ(t, b);
  EXPECT_EQ(s.min_filter, 3u);
  EXPECT_EQ(seen.base_level, 7u);
  // Reusing seen from the slot 5 lookup checks that a slot with no view resets the out-parameter
  // rather than leaving base level 7 in it.
  nvn::replay::lookup_handle(handle_of(6, 2), t, s, &seen, &found);
  EXPECT_EQ(seen.base_level, 0u);  // cleared: slot 6 has no view

  // Slots never registered: no texture, and the caller's sampler stays as it was.
  SamplerInfo keep = filters(4, 1);
  // Slot 9 and sampler 7 were never registered, so there is no texture and nothing found, and keep
  // still carries min filter 4.
  nvn::replay::lookup_handle(handle_of(9, 7), t, keep, nullptr, &found);
  EXPECT_EQ(t, 0u);
  EXPECT_FALSE(found);
  EXPECT_EQ(keep.min_filter, 4u);
  // Clearing the state's texture pool leaves nothing to resolve through. Later tests here either
  // install new pools in SetUp or reset the state.
  g_state.texture_pool = 0;
  nvn::replay::lookup_handle(handle_of(5, 2), t, keep, nullptr, nullptr);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(nvn::replay::explain_texture_slot(5), "no pool");
}

// The live texture changed after its slot was registered. Run by default, with
// NX_SNAPSHOT_SHAPE, and with NX_SNAPSHOT_SHAPE and NX_SNAPSHOT_MEMORY=0.
TEST_F(Handles, TheSnapshotStandsInForALiveTextureThatChanged) {
  // Any value of NX_SNAPSHOT_SHAPE turns the shape rule off. NX_SNAPSHOT_MEMORY turns the memory
  // rule off only when it starts with '0', and an unset variable reads as "1".
  const bool shape_off = plat::env("NX_SNAPSHOT_SHAPE").has_value();
  const bool memory_off = plat::env("NX_SNAPSHOT_MEMORY").value_or("1")[0] == '0';
  // Static because the case lambdas capture nothing, which lets them convert to plain function
  // pointers; they could not name a local array.
  static u8 other_storage[16];
  // Each case registers a new texture, then changes it, and names which configurations should
  // resolve to the snapshot. An unchanged texture never does, and size and level changes do only
  // under the shape rule. A storage change does unless both rules are off, and a format change, a
  // target change or a destroyed texture always does.
  struct Case {
    const char* what;
    void (*change)(Texture&);
    bool finalise;
    // Snapshot expected: by default, with the shape rule off, with both rules off.
    bool by_default, shape_rule_off, both_off;
  } cases[] = {
      {"nothing", [](Texture&) {}, false, false, false, false},
      {"width", [](Texture& t) { t.width += 1; }, false, true, false, false},
      {"levels", [](Texture& t) { t.levels = 3; }, false, true, false, false},
      {"storage", [](Texture& t) { t.data = other_storage; }, false, true, true, false},
      {"format", [](Texture& t) { t.format = kR32Uint; }, false, true, true, true},
      {"target", [](Texture& t) { t.target = 2; }, false, true, true, true},
      {"finalised", [](Texture&) {}, true, true, true, true},
  };
  u32 slot = 0;
  for (const Case& c : cases) {
    // Each case gets its own texture and its own slot, counting up from 1, so one case's change
    // cannot reach another's lookup.
    const u64 live = make_texture(8);
    register_slot(textures_, ++slot, live);
    c.change(*nvn::get<Texture>(live));
    if (c.finalise) nvn::destroy(live);
    // With neither switch set this reads by_default, with NX_SNAPSHOT_SHAPE alone shape_rule_off,
    // and with both both_off. For "storage" under both switches the value is false, so the live
    // texture is expected.
    const bool snapshot = shape_off ? (memory_off ? c.both_off : c.shape_rule_off) : c.by_default;
    u64 t = 0;
    SamplerInfo s;
    // The slot number is the whole handle, so the sampler index is 0.
    nvn::replay::lookup_handle(slot, t, s, nullptr, nullptr);
    EXPECT_EQ(t, snapshot ? snapshot_of(textures_, slot) : live) << c.what;
  }
}

// other_samplers is a sampler pool with nothing registered, used to show that the cache key
// includes the sampler pool.
TEST_F(Handles, TheCacheKeepsOneEntryPerHandleAndPoolsForAGeneration) {
  const u64 a = make_texture(16), b = make_texture(16);
  register_slot(textures_, 1, a);
  nvn::register_info(samplers_, 1, filters(1, 1));
  const u64 other_samplers = fresh_address();
  nvn::make<nvn::DescriptorPool>(other_samplers);
  const u64 h = handle_of(1, 1);
  const u64 mark = nvn::current_epoch();
  // Registered after the mark, so cached lookups inside the scope below still see a.
  register_slot(textures_, 1, b);  // after the mark
  {
    nvn::ReplayScope scope(mark);
    // The hit and miss counters are process-wide, so only their change across these calls is
    // checked.
    u64 hits = nvn::replay::g_handle_hits, misses = nvn::replay::g_handle_misses;
    HandleSlot* e = nvn::replay::handle_slot(h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->texture, a);
    EXPECT_EQ(e->object, nvn::get<Texture>(a));
    EXPECT_EQ(e->sampler_found, 1);
    EXPECT_EQ(e->sampler.min_filter, 1u);
    // Bits 32 and up differ, yet the entry is the same. The first lookup was the miss that filled
    // it, and this one is the hit.
    EXPECT_EQ(nvn::replay::handle_slot(h | 0xAB00000000), e);  // only the low 32 bits count
    EXPECT_EQ(nvn::replay::g_handle_hits - hits, 1u);
    EXPECT_EQ(nvn::replay::g_handle_misses - misses, 1u);

    // The same handle under another sampler pool is an entry of its own.
    g_state.sampler_pool = other_samplers;
    // The same handle under a different sampler pool is a new entry, whose sampler was not found
    // in that pool.
    HandleSlot* other = nvn::replay::handle_slot(h);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, e);
    EXPECT_EQ(other->sampler_found, 0);
    u64 t = 0;
    SamplerInfo s = filters(4, 0);
    // With no sampler found, the texture still resolves to a and s keeps the caller's min filter
    // 4. Switching back to the fixture's pool reuses e and copies its min filter 1.
    nvn::replay::texture_for(h, t, s, nullptr);  // a sampler not found leaves the caller's
    EXPECT_EQ(t, a);
    EXPECT_EQ(s.min_filter, 4u);
    g_state.sampler_pool = samplers_;
    EXPECT_EQ(nvn::replay::handle_slot(h), e);
    nvn::replay::texture_for(h, t, s, nullptr);
    EXPECT_EQ(s.min_filter, 1u);

    // A submission starts a generation.
    misses = nvn::replay::g_handle_misses;
    // handles_begin_submit starts a new generation, so h misses again even though nothing it
    // depends on changed.
    nvn::replay::handles_begin_submit();
    e = nvn::replay::handle_slot(h);
    EXPECT_EQ(nvn::replay::g_handle_misses - misses, 1u);

    // More than 4096 entries start one too.
    for (u32 k = 2; k <= 4096; ++k) nvn::replay::handle_slot(handle_of(k, 1));
    // h plus handles 2 to 4096 make exactly 4096 entries in this generation, and h still hits. The
    // entry for 4097 goes past that and starts another generation, in which h misses once more.
    hits = nvn::replay::g_handle_hits;
    EXPECT_EQ(nvn::replay::handle_slot(h), e);
    EXPECT_EQ(nvn::replay::g_handle_hits - hits, 1u);
    nvn::replay::handle_slot(handle_of(4097, 1));
    misses = nvn::replay::g_handle_misses;
    e = nvn::replay::handle_slot(h);
    EXPECT_EQ(nvn::replay::g_handle_misses - misses, 1u);
    // Still a, because the mark is unchanged.
    EXPECT_EQ(e->texture, a);
  }
  {
    // A new mark starts a generation: the slot now resolves to what it holds there.
    nvn::ReplayScope scope(nvn::current_epoch());
    // The new scope's mark lies after b's registration, so the refilled entry holds b.
    const u64 misses = nvn::replay::g_handle_misses;
    HandleSlot* e = nvn::replay::handle_slot(h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(nvn::replay::g_handle_misses - misses, 1u);
    EXPECT_EQ(e->texture, b);
  }
  // Outside a replay nothing is cached, yet the handle resolves.
  EXPECT_EQ(nvn::replay::handle_slot(h), nullptr);
  // When handle_slot gives nothing, texture_for still resolves through the pools, here to the
  // current texture b.
  u64 t = 0;
  SamplerInfo s;
  nvn::replay::texture_for(h, t, s, nullptr);
  EXPECT_EQ(t, b);
}

// Run with NX_DRAW_SLOW=h.
TEST_F(Handles, LetterHTurnsTheCacheOff) {
  // The test applies only when the environment selects the handle letter and is skipped otherwise.
  // With it set, handle_slot returns nothing even inside a replay, while texture_for still finds
  // a.
  if (!nvn::replay::draw_slow(nvn::replay::kSlowHandles))
    GTEST_SKIP() << "NX_DRAW_SLOW is not read yet by the set builder";
  const u64 a = make_texture(16);
  register_slot(textures_, 1, a);
  nvn::ReplayScope scope(nvn::current_epoch());
  EXPECT_EQ(nvn::replay::handle_slot(1), nullptr);
  u64 t = 0;
  SamplerInfo s;
  nvn::replay::texture_for(1, t, s, nullptr);
  EXPECT_EQ(t, a);
}

// Builds a 2D combined image sampler in set 2. For handles read from uniforms, cb and word give
// the constant buffer and its 32-bit word; -1 means unused.
DescriptorBinding sampled(u32 binding, nvn::NvnSource source, s32 slot, s32 cb = -1, s32 word = -1) {
  DescriptorBinding b;
  b.set = 2;
  b.binding = binding;
  b.type = nvn::kDescCombinedImageSampler;
  b.shape.dim = 1;  // 2D
  b.sampled = 1;
  b.source = source;
  b.slot = slot;
  b.cb_index = cb;
  b.cb_offset = word;
  return b;
}

DescriptorBinding in_uniform(u32 binding, s32 cb, s32 word) {
  // The slot is cb - 3, the index the state's uniform array uses for that buffer. In the gather
  // test, c[3] is uniform[1][0] and c[5] is uniform[1][2].
  return sampled(binding, nvn::kSourceHandleInUniform, cb - 3, cb, word);
}

std::unique_ptr<ShaderInfo> stage(nvn::ShaderStage kind, std::vector<DescriptorBinding> bindings) {
  // Fills only the key, the stage (in both the shader and its reflection) and the bindings, which
  // is all these tests give gather_textures to read.
  auto s = std::make_unique<ShaderInfo>();
  s->key = "00000000000000aa";
  s->stage = kind;
  s->reflection.stage = kind;
  s->reflection.bindings = std::move(bindings);
  return s;
}

// A memory pool whose last byte ends the guest memory mapped there.
struct EdgePool {
  // put writes host memory at kBase + offset, which the pool presents at pool.gpu + offset, so a
  // word put at 0xFFC is the pool's last. Each EdgePool takes a new key for its pool.
  static constexpr u64 kBase = 0x7D00000000, kSize = 0x1000;
  u64 gpu = pool_at(fresh_address(), reinterpret_cast<u64>(region_end(kBase, kSize)), kSize).gpu;
  void put(u64 offset, u32 word) { std::memcpy(reinterpret_cast<void*>(kBase + offset), &word, 4); }
};

TEST(Gather, HandlesComeFromTheStateOrFromUniformWordsBothBufferAndPoolHold) {
  EdgePool pool;
  // Resets the whole replay state so that handles and uniform buffers left by earlier tests cannot
  // enter the gathered list.
  g_state = {};
  // In this state the fragment stage's handles come from textures[1] and the compute stage's from
  // textures[5], both at slot 3.
  g_state.textures[1][3] = 0x11;
  g_state.textures[5][3] = 0x55;
  pool.put(0x100 + 20, 0x21);        // c[3] word 5
  pool.put(0xFF8 + 4, 0x22);         // c[4] word 1: the pool's last word
  g_state.uniform[1][1] = {pool.gpu + 0xFF8, 64};
  // c[5] is 64 bytes, so word 3, at pool offset 0x1004, lies inside the buffer but beyond the
  // 0x1000-byte pool. Binding 3 therefore gathers 0.
  g_state.uniform[1][2] = {pool.gpu + 0xFF8, 64};  // word 3 lies past the pool and the mapping
  const auto fragment = stage(nvn::kStageFragment, {sampled(0, nvn::kSourceSamplerBinding, 3), in_uniform(1, 3, 5),
                                                    in_uniform(2, 4, 1), in_uniform(3, 5, 3),
                                                    sampled(4, nvn::kSourceNone, -1)});
  const auto compute = stage(nvn::kStageCompute, {sampled(0, nvn::kSourceSamplerBinding, 3)});
  struct Case {
    u64 c3_size;
    u64 c3_handle;
  } cases[] = {{20, 0}, {24, 0x21}};
  // c[3] word 5 occupies bytes 20 to 23. A 20-byte buffer ends before it and gathers 0; a 24-byte
  // one just holds it and gathers 0x21.
  for (const Case& c : cases) {
    g_state.uniform[1][0] = {pool.gpu + 0x100, c.c3_size};
    nvn::replay::gather_textures({fragment.get(), compute.get()});
    // The order follows the stages as passed, then the bindings within each. Fragment's five come
    // first, including the kSourceNone binding that gathers 0, then compute's one.
    const std::vector<u64> expected = {0x11, c.c3_handle, 0x22, 0, 0, 0x55};
    EXPECT_EQ(g_textures.handles, expected) << "c[3] of " << c.c3_size << " bytes";
    ASSERT_EQ(g_textures.size(), 6u);
    EXPECT_EQ(g_textures.stages[5], compute.get());
    EXPECT_EQ(g_textures.bindings[1], &fragment->reflection.bindings[1]);
  }
}

class GatherVk : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    textures_ = fresh_address();
    samplers_ = fresh_address();
    use_descriptor_pools(textures_, samplers_);
  }
  u64 textures_ = 0, samplers_ = 0;
};

// Sampler k+1 has case k's filters. The integer texture at slot 1 must come back with mag filter
// 0, and with min filter 0 for inputs 0 and 1 and 2 for inputs 2 and 5.
TEST_F(GatherVk, IntegerTexturesAreSampledNearest) {
  const u64 integer = texture(4, 4, kR32Uint), colour = texture(4, 4, kRgba8);
  register_slot(textures_, 1, integer);
  register_slot(textures_, 2, colour);
  struct Case {
    u32 min, mag, min_after, mag_after;
  } cases[] = {{0, 1, 0, 0}, {1, 1, 0, 0}, {2, 0, 2, 0}, {5, 1, 2, 0}};
  std::vector<DescriptorBinding> bindings;
  for (u32 k = 0; k < 4; ++k) {
    nvn::register_info(samplers_, k + 1, filters(cases[k].min, cases[k].mag));
    g_state.textures[1][k] = handle_of(1, k + 1);
    bindings.push_back(sampled(k, nvn::kSourceSamplerBinding, s32(k)));
  }
  // Sampler 4 carries min 5 and mag 1. The depth-compare binding and the non-integer texture both
  // keep it unchanged.
  g_state.textures[1][4] = handle_of(1, 4);  // depth compare: as the guest set it
  bindings.push_back(sampled(4, nvn::kSourceSamplerBinding, 4));
  bindings.back().shape.depth = 1;
  g_state.textures[1][5] = handle_of(2, 4);  // not an integer format
  bindings.push_back(sampled(5, nvn::kSourceSamplerBinding, 5));
  const auto fragment = stage(nvn::kStageFragment, bindings);

  // Held across gathering, which looks up Vulkan samplers. Each resolved sampler must be the one
  // sampler_for gives for the adjusted filters.
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  // Through the pools, then through a replay's cache.
  for (bool cached : {false, true}) {
    std::unique_ptr<nvn::ReplayScope> scope;
    if (cached) scope = std::make_unique<nvn::ReplayScope>(nvn::current_epoch());
    nvn::replay::gather_textures({fragment.get()});
    ASSERT_EQ(g_textures.size(), 6u);
    for (u32 k = 0; k < 4; ++k) {
      const nvn::replay::ResolvedTexture& r = g_textures.resolved[k];
      EXPECT_EQ(r.texture, integer);
      EXPECT_EQ(r.sampler.min_filter, cases[k].min_after) << "min " << cases[k].min << " cached " << cached;
      EXPECT_EQ(r.sampler.mag_filter, cases[k].mag_after) << "min " << cases[k].min << " cached " << cached;
      EXPECT_EQ(r.vk_sampler, nvn::sampler_for(r.sampler, false));
    }
    for (u32 k = 4; k < 6; ++k) {
      EXPECT_EQ(g_textures.resolved[k].sampler.min_filter, 5u) << k;
      EXPECT_EQ(g_textures.resolved[k].sampler.mag_filter, 1u) << k;
    }
    EXPECT_EQ(g_textures.resolved[5].texture, colour);
  }
  // Unless NX_INT_TEXTURES starts with '0', only the four bindings on the integer texture are
  // reported, each with kind 1.
  if (plat::env("NX_INT_TEXTURES").value_or("1")[0] != '0') {
    const std::map<u32, u32> kinds = nvn::int_texture_kinds(fragment.get());
    EXPECT_EQ(kinds, (std::map<u32, u32>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  }
}

// gather_textures returns 0 when the draw's textures can be used as they are, and a non-zero flag
// otherwise. It returns 1 for contents not ready, a storage image, a missing placeholder or
// depth-compare twin, or a texture the open pass wrote, and 3 while a clear is pending.
TEST_F(GatherVk, FlagsSayWhatTheOpenPassCannotTake) {
  const u64 rendered = texture(4, 4, kRgba8, true), fresh = texture(4, 4);
  // Submitting a clear to rendered gives it contents before gathering; fresh is never written.
  submit({list({set_targets({rendered}, 0), clear_colour(0, std::array<float, 4>{1, 0, 0, 1}.data())})});
  register_slot(textures_, 1, rendered);
  register_slot(textures_, 2, fresh);
  nvn::register_info(samplers_, 1, filters(1, 1));
  g_state.textures[1][0] = handle_of(1, 1);
  g_state.textures[1][1] = handle_of(2, 1);
  g_state.textures[1][2] = handle_of(7, 1);  // no texture
  const auto only_rendered = stage(nvn::kStageFragment, {sampled(0, nvn::kSourceSamplerBinding, 0)});
  const auto with_fresh = stage(nvn::kStageFragment, {sampled(0, nvn::kSourceSamplerBinding, 0),
                                                      sampled(1, nvn::kSourceSamplerBinding, 1)});
  DescriptorBinding storage;
  storage.set = 3;
  storage.type = nvn::kDescStorageImage;
  const auto with_storage = stage(nvn::kStageFragment, {sampled(0, nvn::kSourceSamplerBinding, 0), storage});
  DescriptorBinding missing = sampled(2, nvn::kSourceSamplerBinding, 2);
  missing.shape = {3, 1, 1, 0};  // a cube array with depth compare: no placeholder made yet
  const auto with_missing = stage(nvn::kStageFragment, {missing});

  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  nvn::draw_begin_submit();
  VkCommandBuffer cb = begin_cb();
  EXPECT_EQ(nvn::replay::gather_textures({only_rendered.get()}), 0u) << "ready";
  EXPECT_EQ(g_textures.resolved[0].image, nvn::image_of(rendered));
  EXPECT_EQ(nvn::replay::gather_textures({with_fresh.get()}), 1u) << "contents not ready";
  EXPECT_EQ(nvn::replay::gather_textures({with_storage.get()}), 1u) << "storage image";
  // The placeholder may already exist when this runs, so the first expectation follows
  // dummy_ready. Once dummy_view makes it, the binding is ready.
  const bool placeholder = nvn::dummy_ready(missing.shape);
  EXPECT_EQ(nvn::replay::gather_textures({with_missing.get()}), placeholder ? 0u : 1u) << "placeholder";
  nvn::dummy_view(cb, missing.shape);
  EXPECT_EQ(nvn::replay::gather_textures({with_missing.get()}), 0u) << "placeholder made";

  DescriptorBinding compared = sampled(0, nvn::kSourceSamplerBinding, 0);
  compared.shape.depth = 1;
  const auto with_compare = stage(nvn::kStageFragment, {compared});
  EXPECT_EQ(nvn::replay::gather_textures({with_compare.get()}), 1u) << "no depth-compare twin yet";
  ASSERT_NE(nvn::compare_twin_view(cb, *nvn::image_of(rendered), VK_IMAGE_VIEW_TYPE_2D), VK_NULL_HANDLE);
  EXPECT_EQ(nvn::replay::gather_textures({with_compare.get()}), 0u) << "its twin made";

  nvn::Targets targets{};
  targets.colors[0] = rendered;
  targets.color_count = 1;
  // With rendered as the open pass's colour target, sampling it stays allowed until
  // pass_mark_written records that the pass has written it.
  nvn::begin_rendering(cb, targets);
  EXPECT_EQ(nvn::replay::gather_textures({only_rendered.get()}), 0u) << "in a pass that has not written it";
  nvn::pass_mark_written(1);
  EXPECT_EQ(nvn::replay::gather_textures({only_rendered.get()}), 1u) << "written by the open pass";
  nvn::pass_end_only(cb, nvn::kEndSubmit);

  // The clear is recorded but kept pending until clears_flush, so gathering reports 3 in between.
  nvn::draw_clear(cb, targets, clear_colour(0, std::array<float, 4>{0, 1, 0, 1}.data()));
  EXPECT_EQ(nvn::replay::gather_textures({only_rendered.get()}), 3u) << "a clear pending";
  nvn::clears_flush(cb);
  EXPECT_EQ(nvn::replay::gather_textures({only_rendered.get()}), 0u) << "the clear done";
  end_cb();
}

}  // namespace
}  // namespace nx::test
