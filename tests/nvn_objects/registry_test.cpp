// The object registry: replacing, parking, typed lookups, the per-thread caches and the
// drain. No guest memory: guest addresses here are only keys.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "nvn/front/nvn_objects.h"

namespace nvn = nx::nvn;
using nx::u64;

namespace {

int g_texture_frees = 0;

// A texture whose destruction the tests can see.
class CountedTexture : public nvn::Texture {
 public:
  ~CountedTexture() override { ++g_texture_frees; }
};

// Changes the map without an exclusive lock, so no thread's cache is invalidated.
void put_behind_the_caches(u64 address, std::unique_ptr<nvn::Object> object) {
  std::lock_guard<std::shared_mutex> hold(nvn::objects_lock().mutex);
  nvn::objects()[address] = std::move(object);
}

constexpr u64 kA = 0x5000001000, kB = 0x5000002000;

// What earlier tests of this process left: the objects at kA and kB go, and a replay at
// the current epoch lets every parked object go. A fresh process has nothing to let go.
void settle() {
  nvn::destroy(kA);
  nvn::destroy(kB);
  if (!nvn::texture_race_old() && (nvn::g_deferred_count.load() || nvn::has_pending_incarnations())) {
    nvn::ReplayScope now(nvn::current_epoch());
  }
  nvn::drain_objects();
  g_texture_frees = 0;
}

}  // namespace

TEST(Registry, MakeTwiceParksTheFirstAndDrainWithoutReplaysFreesIt) {
  settle();
  nvn::Texture& first = nvn::make<CountedTexture>(kA);
  nvn::Texture& second = nvn::make<CountedTexture>(kA);
  EXPECT_NE(&first, &second);
  EXPECT_EQ(nvn::get<nvn::Texture>(kA), &second);
  EXPECT_EQ(g_texture_frees, 0);
  EXPECT_EQ(nvn::g_deferred_count.load(), 1u);

  nvn::destroy(kA);
  nvn::destroy(kB);  // nothing there: nothing parked
  EXPECT_EQ(nvn::get<nvn::Texture>(kA), nullptr);
  EXPECT_EQ(nvn::g_deferred_count.load(), 2u);
  EXPECT_EQ(g_texture_frees, 0);

  nvn::drain_objects();  // no replay needs them: everything goes
  EXPECT_EQ(g_texture_frees, 2);
  EXPECT_EQ(nvn::g_deferred_count.load(), 0u);
  EXPECT_TRUE(nvn::deferred_objects().empty());
}

TEST(Registry, LookupsAreTypedAndMissesAreNull) {
  settle();
  nvn::make<nvn::MemoryPool>(kA);
  EXPECT_EQ(nvn::get<nvn::Texture>(kA), nullptr);
  EXPECT_NE(nvn::get<nvn::MemoryPool>(kA), nullptr);
  EXPECT_EQ(nvn::get<nvn::Window>(kB), nullptr);
  EXPECT_EQ(nvn::get<nvn::MemoryPool>(0), nullptr);
}

TEST(Registry, GuestThreadCachesANullMissUntilTheNextExclusiveLock) {
  settle();
  EXPECT_EQ(nvn::get<nvn::Texture>(kA), nullptr);
  put_behind_the_caches(kA, std::make_unique<nvn::Texture>());
  EXPECT_EQ(nvn::get<nvn::Texture>(kA), nullptr);  // cached miss
  nvn::destroy(kB);                                // any exclusive lock
  nvn::Texture* found = nvn::get<nvn::Texture>(kA);
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(found, nvn::objects()[kA].get());
}

TEST(Registry, ReplayTableKeepsHitsButNotMisses) {
  settle();
  nvn::make<nvn::Texture>(kB);  // something to replay at
  nvn::ReplayScope scope(nvn::current_epoch());
  EXPECT_EQ(nvn::get<nvn::Texture>(kA), nullptr);
  put_behind_the_caches(kA, std::make_unique<nvn::Texture>());
  if (!nvn::resolve_cache_on() || nvn::texture_race_old()) {
    // No replay table: the guest-thread cache, which keeps misses too.
    EXPECT_EQ(nvn::get<nvn::Texture>(kA), nullptr);
    return;
  }
  nvn::Texture* first = nvn::get<nvn::Texture>(kA);  // a miss was not stored
  ASSERT_NE(first, nullptr);
  put_behind_the_caches(kA, std::make_unique<nvn::Texture>());
  nvn::destroy(kB);  // even an exclusive lock does not touch the replay table
  EXPECT_EQ(nvn::get<nvn::Texture>(kA), first);
}

TEST(Registry, CachesAreTheThreadsOwn) {
  settle();
  nvn::Texture& t = nvn::make<nvn::Texture>(kA);
  EXPECT_EQ(nvn::get<nvn::Texture>(kA), &t);
  nvn::Texture* other = nullptr;
  std::thread([&] { other = nvn::get<nvn::Texture>(kA); }).join();
  EXPECT_EQ(other, &t);
}

// Tag 7 and floor 6 in a fresh process.
TEST(Registry, ParkedTagSevenSurvivesFloorSixAndGoesAtSeven) {
  settle();
  const u64 tag = nvn::current_epoch() + 6;
  while (!nvn::texture_race_old() && nvn::current_epoch() < tag) {
    std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
    nvn::note_replaced(kB);
  }
  if (nvn::texture_race_old()) GTEST_SKIP() << "the epoch never advances";
  nvn::make<CountedTexture>(kA);
  nvn::destroy(kA);  // parked with the tag
  { nvn::ReplayScope six(tag - 1); }
  EXPECT_EQ(g_texture_frees, 0);
  EXPECT_EQ(nvn::replay_floor(), tag - 1);
  // Another replay at six has nothing to let go: it takes no exclusive hold, which would
  // count as a change to the objects and start every thread's lookups again.
  const u64 changes = nvn::objects_lock().changes.load(), generation = nvn::objects_lock().generation.load();
  { nvn::ReplayScope six_again(tag - 1); }
  nvn::drain_objects();
  EXPECT_EQ(nvn::objects_lock().changes.load(), changes);
  EXPECT_EQ(nvn::objects_lock().generation.load(), generation);
  EXPECT_EQ(g_texture_frees, 0);
  { nvn::ReplayScope seven(tag); }
  EXPECT_EQ(g_texture_frees, 1);
  EXPECT_FALSE(nvn::has_pending_incarnations());
}
