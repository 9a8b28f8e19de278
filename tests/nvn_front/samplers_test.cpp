// Sampler objects and sampler-pool slots made by the synthetic game through its own
// driver's sampler builders.
#include <gtest/gtest.h>

#include <cstring>

#include "nvn/front/nvn_incarnation.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "runtime/hle.h"
#include "tests/nvn_front/nvn_guest_fixture.h"

namespace nvn = nx::nvn;
using nx::u32;
using nx::u64;
using nvn_test::nvn_call;

namespace {

// The synthetic driver's builder: integers through its setters, floats written here.
struct Builder {
  // Field order must match the driver's builder, since the floats are written straight into these
  // offsets of the guest block.
  u32 min_filter, mag_filter, wrap[3];
  float min_lod, max_lod, anisotropy, lod_bias;
  u32 compare_mode, compare_func, reduction;
  float border[4];
};

// Every builder gets the same wrap (1, 5, 6), compare (1, 4) and reduction (2); min, mag, bias and
// the third border value differ, so two builders can be told apart.
u64 builder_with(u32 min, u32 mag, float bias, float blue) {
  u64 b = nvn_test::guest_block(128);
  // Defaults are set first, so fields no setter touches hold known values before the floats are
  // written over them.
  nvn_call("nvnSamplerBuilderSetDefaults", {b});
  nvn_call("nvnSamplerBuilderSetMinMagFilter", {b, min, mag});
  nvn_call("nvnSamplerBuilderSetWrapMode", {b, 1, 5, 6});
  nvn_call("nvnSamplerBuilderSetCompare", {b, 1, 4});
  nvn_call("nvnSamplerBuilderSetReductionFilter", {b, 2});
  auto* raw = reinterpret_cast<Builder*>(b);
  raw->min_lod = 0.5f;
  raw->max_lod = 7.0f;
  raw->anisotropy = 4.0f;
  raw->lod_bias = bias;
  const float border[4] = {0.25f, 0.5f, blue, 1.0f};
  std::memcpy(raw->border, border, 16);
  return b;
}

// Calls the handler directly instead of through nvn_call, because a float result comes back in the
// low 4 bytes of v[0], not in x0.
float float_getter(const char* name, u64 sampler) {
  nx::CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = sampler;
  nx::hle_lookup(name)(cpu);
  float f;
  std::memcpy(&f, &cpu.v[0], 4);
  return f;
}

}  // namespace

TEST(Samplers, InitialiseDecodesEveryBuilderGetterAndGettersAnswerIt) {
  u64 sampler = nvn_test::guest_block(64);
  // Min 5, mag 1, bias -1.5 and border blue 0.75 are the values checked below.
  EXPECT_EQ(nvn_call("nvnSamplerInitialize", {sampler, builder_with(5, 1, -1.5f, 0.75f)}), 1u);
  const nvn::Sampler* s = nvn::get<nvn::Sampler>(sampler);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->info.min_filter, 5u);
  EXPECT_EQ(s->info.mag_filter, 1u);
  EXPECT_EQ(s->info.wrap[1], 5u);
  EXPECT_EQ(s->info.compare_func, 4u);
  EXPECT_EQ(s->info.reduction, 2u);
  EXPECT_EQ(s->info.max_lod, 7.0f);
  EXPECT_EQ(s->info.lod_bias, -1.5f);
  EXPECT_EQ(s->info.max_anisotropy, 4.0f);
  EXPECT_EQ(s->info.border[2], 0.75f);

  u64 out = nvn_test::guest_block(64);
  auto* o = reinterpret_cast<u32*>(out);
  // The second out pointer is 0, so only the min filter is written.
  nvn_call("nvnSamplerGetMinMagFilter", {sampler, out, 0});
  EXPECT_EQ(o[0], 5u);
  // Three separate out addresses, 4 bytes apart, receive the three wrap modes.
  nvn_call("nvnSamplerGetWrapMode", {sampler, out, out + 4, out + 8});
  EXPECT_EQ(o[0], 1u);
  EXPECT_EQ(o[2], 6u);
  nvn_call("nvnSamplerGetCompare", {sampler, out, out + 4});
  EXPECT_EQ(o[0], 1u);
  EXPECT_EQ(o[1], 4u);
  nvn_call("nvnSamplerGetLodClamp", {sampler, out, out + 4});
  float lod[2];
  std::memcpy(lod, o, 8);
  EXPECT_EQ(lod[0], 0.5f);
  EXPECT_EQ(lod[1], 7.0f);
  nvn_call("nvnSamplerGetBorderColor", {sampler, out});
  float border[4];
  std::memcpy(border, o, 16);
  EXPECT_EQ(border[0], 0.25f);
  EXPECT_EQ(border[2], 0.75f);
  EXPECT_EQ(nvn_call("nvnSamplerGetReductionFilter", {sampler}), 2u);
  EXPECT_EQ(float_getter("nvnSamplerGetLodBias", sampler), -1.5f);
  EXPECT_EQ(float_getter("nvnSamplerGetMaxAnisotropy", sampler), 4.0f);

  nvn_call("nvnSamplerFinalize", {sampler});
  EXPECT_EQ(nvn::get<nvn::Sampler>(sampler), nullptr);
  // Without a sampler the getters answer the default record.
  EXPECT_EQ(float_getter("nvnSamplerGetMaxAnisotropy", sampler), 1.0f);
  nvn_call("nvnSamplerGetLodClamp", {sampler, out, out + 4});
  std::memcpy(lod, o, 8);
  EXPECT_EQ(lod[1], 1000.0f);
  nvn_call("nvnSamplerGetMinMagFilter", {sampler, 0, 0});  // null out pointers are skipped
}

TEST(Samplers, PoolSlotsRecordChangesButNotIdenticalRegistrations) {
  u64 pool = nvn_test::guest_block(64);
  // A pool of 16 slots; slot 3 below lies within it.
  EXPECT_EQ(nvn_call("nvnSamplerPoolInitialize", {pool, 0, 0, 16}), 1u);
  u64 sampler = nvn_test::guest_block(64);
  nvn_call("nvnSamplerInitialize", {sampler, builder_with(2, 0, 0.0f, 0.0f)});

  const u64 e0 = nvn::current_epoch();
  // A registration that changes the slot moves the epoch forward.
  nvn_call("nvnSamplerPoolRegisterSampler", {pool, 3, sampler});
  const u64 e1 = nvn::current_epoch();
  EXPECT_GT(e1, e0);
  nvn_call("nvnSamplerPoolRegisterSampler", {pool, 3, sampler});
  EXPECT_EQ(nvn::current_epoch(), e1) << "identical info records no change";

  // A builder registration decodes its builder in the same way, and min filter 3 differs from 2,
  // so it counts as a change.
  nvn_call("nvnSamplerPoolRegisterSamplerBuilder", {pool, 3, builder_with(3, 1, 0.0f, 1.0f)});
  const u64 e2 = nvn::current_epoch();
  EXPECT_GT(e2, e1);
  const auto* p = nvn::get<nvn::DescriptorPool>(pool);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->samplers.at(3).min_filter, 3u);

  // The slot as earlier marks saw it: absent before the first registration, then the
  // first info.
  std::shared_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
  nvn::SamplerSlot at;
  // Asked at an epoch, the slot is answered as it stood then: at e0 not yet present, at e1 with
  // the first sampler's min filter 2.
  ASSERT_TRUE(nvn::sampler_entry_at(pool, 3, e0, at));
  EXPECT_EQ(at.present, 0u);
  ASSERT_TRUE(nvn::sampler_entry_at(pool, 3, e1, at));
  EXPECT_EQ(at.present, 1u);
  EXPECT_EQ(at.info.min_filter, 2u);
}

TEST(Samplers, RegistrationsWithoutPoolOrSamplerAreIgnored) {
  u64 pool = nvn_test::guest_block(64);
  EXPECT_EQ(nvn_call("nvnSamplerPoolInitialize", {pool, 0, 0, 16}), 1u);
  const u64 e0 = nvn::current_epoch();
  // A sampler address never initialised, then a pool address never initialised: neither
  // registration touches any state.
  nvn_call("nvnSamplerPoolRegisterSampler", {pool, 1, nvn_test::guest_block(64)});
  nvn_call("nvnSamplerPoolRegisterSamplerBuilder", {nvn_test::guest_block(64), 1, builder_with(1, 1, 0, 0)});
  EXPECT_EQ(nvn::current_epoch(), e0);
  EXPECT_TRUE(nvn::get<nvn::DescriptorPool>(pool)->samplers.empty());
}
