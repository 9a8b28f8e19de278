// Object epochs: records of replaced textures and pool slots, replay marks and the floor.
// Epochs and the floor only rise: each test counts from the epoch it starts at, after
// settle() has let go of what earlier tests in the process left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "nvn/front/nvn_objects.h"

namespace nvn = nx::nvn;
using nx::u64;

namespace {

int g_frees = 0;

class CountedTexture : public nvn::Texture {
 public:
  ~CountedTexture() override { ++g_frees; }
};

constexpr u64 kA = 0x5000010000, kOther = 0x5000020000, kPool = 0x5000030000;

// What a texture initialiser does: note the replacement, then register the new object.
nvn::Texture& initialise(u64 address) {
  {
    std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
    nvn::note_replaced(address);
  }
  return nvn::make<CountedTexture>(address);
}

void finalise(u64 address) {
  {
    std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
    nvn::note_replaced(address);
  }
  nvn::destroy(address);
}

void advance_to(u64 epoch) {
  while (!nvn::texture_race_old() && nvn::current_epoch() < epoch) {
    std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
    nvn::note_replaced(kOther);
  }
}

nvn::PoolEntry entry(u64 texture) {
  nvn::PoolEntry e;
  e.has_texture = 1;
  e.texture = texture;
  return e;
}

bool switched() { return nvn::texture_race_old(); }
bool at_submit() { return std::getenv("NX_MARK_AT_SUBMIT") != nullptr; }

// What earlier tests of this process left: the object at kA goes, and a replay at the
// current epoch lets every parked object and record go. A fresh process has nothing to
// let go, and keeps its floor and replay count untouched.
void settle() {
  nvn::destroy(kA);
  if (!switched() && (nvn::g_deferred_count.load() || nvn::has_pending_incarnations())) {
    nvn::ReplayScope now(nvn::current_epoch());
  }
  nvn::drain_objects();
  g_frees = 0;
}

}  // namespace

TEST(Epochs, WorkedOrderOfEvents) {
  if (switched() || at_submit()) GTEST_SKIP() << "replays do not resolve at their lists' epoch";
  settle();
  nvn::Texture& x = nvn::make<CountedTexture>(kA);
  const u64 l1 = nvn::current_epoch() + 4;  // 5 in a fresh process
  advance_to(l1);
  ASSERT_EQ(nvn::current_epoch(), l1);
  nvn::Texture& y = initialise(kA);  // record {l1 + 1, X}; X parked with tag l1 + 1
  EXPECT_EQ(nvn::current_epoch(), l1 + 1);
  {
    nvn::ReplayScope replay(l1);
    EXPECT_EQ(nvn::t_replay_mark, l1);
    EXPECT_EQ(nvn::replay_floor(), l1);
    EXPECT_EQ(g_frees, 0);
    EXPECT_EQ(nvn::get<nvn::Texture>(kA), &x);
    // A guest thread outside the replay sees the current object.
    nvn::Texture* outside = nullptr;
    std::thread([&] { outside = nvn::get<nvn::Texture>(kA); }).join();
    EXPECT_EQ(outside, &y);
  }
  EXPECT_EQ(nvn::t_replay_mark, 0u);
  EXPECT_EQ(nvn::t_replay_serial, 0u);
  EXPECT_EQ(nvn::get<nvn::Texture>(kA), &y);
  {
    nvn::ReplayScope replay(l1 + 1);
    EXPECT_EQ(g_frees, 1);  // X freed, its record purged
    EXPECT_FALSE(nvn::has_pending_incarnations());
    EXPECT_EQ(nvn::get<nvn::Texture>(kA), &y);
  }
  {
    nvn::ReplayScope older(l1 - 2);  // older than the floor: resolves at the floor
    EXPECT_EQ(nvn::t_replay_mark, l1 + 1);
    EXPECT_EQ(nvn::replay_floor(), l1 + 1);
  }
}

TEST(Epochs, MarkZeroIgnoresRecords) {
  settle();
  nvn::Texture& x = nvn::make<CountedTexture>(kA);
  nvn::Texture& y = initialise(kA);
  std::shared_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
  EXPECT_EQ(nvn::find_object(kA, 0), &y);
  EXPECT_EQ(nvn::find_object(kA, 1), switched() ? &y : &x);
}

TEST(Epochs, FinalisedAfterRecordingStillResolvesDuringTheReplay) {
  if (switched() || at_submit()) GTEST_SKIP() << "replays do not resolve at their lists' epoch";
  settle();
  nvn::Texture& x = nvn::make<CountedTexture>(kA);
  u64 recorded = nvn::current_epoch();
  finalise(kA);
  nvn::ReplayScope replay(recorded);
  EXPECT_EQ(nvn::get<nvn::Texture>(kA), &x);
  EXPECT_EQ(g_frees, 0);
}

TEST(Epochs, CreatedAfterTheMarkResolvesCurrentOrNull) {
  settle();
  advance_to(3);
  u64 recorded = nvn::current_epoch();
  nvn::Texture& y = initialise(kA);  // record {e, null}: the address was empty
  nvn::ReplayScope replay(recorded);
  nvn::Texture* got = nvn::get<nvn::Texture>(kA);
  if (nvn::mark_empty_old() && !switched())
    EXPECT_EQ(got, nullptr);
  else
    EXPECT_EQ(got, &y);
}

TEST(Epochs, PoolSlotRegisteredThreeTimesResolvesToItsContentsAtTheMark) {
  settle();
  u64 mark = nvn::current_epoch();
  {
    std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
    nvn::note_pool_change(kPool, 4, entry(0x100));
    nvn::note_pool_change(kPool, 4, entry(0x200));
    nvn::note_pool_change(kPool, 4, entry(0x300));
    nvn::note_pool_change(kPool, 5, entry(0x900));
  }
  std::shared_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
  nvn::PoolEntry out;
  if (switched()) {
    EXPECT_EQ(nvn::current_epoch(), 1u);
    EXPECT_FALSE(nvn::pool_entry_at(kPool, 4, mark, out));
    return;
  }
  ASSERT_TRUE(nvn::pool_entry_at(kPool, 4, mark, out));
  EXPECT_EQ(out.texture, 0x100u);
  ASSERT_TRUE(nvn::pool_entry_at(kPool, 4, mark + 1, out));
  EXPECT_EQ(out.texture, 0x200u);
  EXPECT_FALSE(nvn::pool_entry_at(kPool, 4, mark + 3, out));  // unchanged since
  EXPECT_FALSE(nvn::pool_entry_at(kPool, 4, 0, out));
  EXPECT_FALSE(nvn::pool_entry_at(kPool, 6, mark, out));
}

TEST(Epochs, SamplerSlotsKeepTheirEarlierContents) {
  settle();
  u64 mark = nvn::current_epoch();
  nvn::SamplerSlot empty, filtered;
  filtered.present = 1;
  filtered.info.min_filter = 2;
  {
    std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
    nvn::note_sampler_change(kPool, 1, empty);
    nvn::note_sampler_change(kPool, 1, filtered);
  }
  std::shared_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
  nvn::SamplerSlot out;
  out.present = 7;
  if (switched()) {
    EXPECT_FALSE(nvn::sampler_entry_at(kPool, 1, mark, out));
    return;
  }
  ASSERT_TRUE(nvn::sampler_entry_at(kPool, 1, mark, out));
  EXPECT_EQ(out.present, 0u);
  ASSERT_TRUE(nvn::sampler_entry_at(kPool, 1, mark + 1, out));
  EXPECT_EQ(out.present, 1u);
  EXPECT_EQ(out.info.min_filter, 2u);
  EXPECT_EQ(out.info.max_lod, 1000.0f);
}

TEST(Epochs, SubmitWithoutAStampResolvesAtTheCurrentEpoch) {
  advance_to(4);
  u64 first = 0;
  {
    nvn::ReplayScope replay(0);
    EXPECT_EQ(nvn::t_replay_mark, nvn::current_epoch());
    first = nvn::t_replay_serial;
    EXPECT_NE(first, 0u);
  }
  nvn::ReplayScope next(0);  // each replay its own number
  EXPECT_EQ(nvn::t_replay_serial, first + 1);
}

TEST(Epochs, MarkAtSubmitResolvesAtTheEpochOfTheReplayStart) {
  settle();
  nvn::Texture& x = nvn::make<CountedTexture>(kA);
  u64 recorded = nvn::current_epoch();
  nvn::Texture& y = initialise(kA);
  nvn::ReplayScope replay(recorded);
  if (switched()) {
    EXPECT_EQ(nvn::t_replay_mark, 0u);
    EXPECT_EQ(nvn::get<nvn::Texture>(kA), &y);
  } else if (at_submit()) {
    EXPECT_EQ(nvn::t_replay_mark, recorded + 1);
    EXPECT_EQ(nvn::get<nvn::Texture>(kA), &y);
  } else {
    EXPECT_EQ(nvn::t_replay_mark, recorded);
    EXPECT_EQ(nvn::get<nvn::Texture>(kA), &x);
  }
}

TEST(Epochs, RaceOldMakesNoRecordsAndDrainsEverything) {
  settle();
  const u64 start = nvn::current_epoch();
  nvn::make<CountedTexture>(kA);
  initialise(kA);
  {
    std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
    nvn::note_pool_change(kPool, 1, entry(1));
    nvn::note_sampler_change(kPool, 1, nvn::SamplerSlot{});
  }
  if (!switched()) {
    EXPECT_EQ(nvn::current_epoch(), start + 3);
    EXPECT_TRUE(nvn::has_pending_incarnations());
    return;
  }
  EXPECT_EQ(nvn::current_epoch(), 1u);
  EXPECT_FALSE(nvn::has_pending_incarnations());
  nvn::ReplayScope replay(1);
  EXPECT_EQ(nvn::replay_floor(), ~u64(0));
  EXPECT_EQ(g_frees, 1);
  EXPECT_EQ(nvn::t_replay_mark, 0u);
}
