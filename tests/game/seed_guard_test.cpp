// The seed pickup guard over the synthetic game's sites and objects. The guard is
// installed once per process, as the runtime does; NX_SEED_GUARD's values are entries of
// their own.
#include <gtest/gtest.h>

#include <thread>

#include "game/present_hook.h"
#include "game/quit_game.h"
#include "game/seed_guard.h"
#include "nvn/front/frame_cap.h"
#include "platform/os/plat.h"
#include "tests/game/guest_sites_fixture.h"

namespace nx::orbel {
namespace {

using namespace game::test_sites;

constexpr u64 k3s = 3'000'000'000;

u8& result_flag() { return *reinterpret_cast<u8*>(sym("orbel_contact_result")); }
u64& verdict() { return *reinterpret_cast<u64*>(sym("orbel_contact_report") + 0x10); }
u64& other_actor() { return *reinterpret_cast<u64*>(sym("orbel_contact_other")); }

// One contact report through `entry` with the game's verdict; the flag it ends with.
u8 contact(const char* entry, u64 game_verdict) {
  result_flag() = 0;
  verdict() = game_verdict;
  call_guest(entry, sym("orbel_contact_report"));
  return result_flag();
}

void objects() {
  log_text();
  call_guest("orbel_seed_objects");
}

// Installs the guard on the first call (a second install would wrap its own hooks);
// answers the game's contact entry from before it.
HostFn install_guard() {
  static const HostFn original = [] {
    const HostFn game = entry_at("orbel_contact_enter");
    seed_guard_install(seed_sites());
    return game;
  }();
  return original;
}

TEST(SeedGuard, KeepsTheSeedsContactOnceTheGameFlaggedItUntil3s) {
  objects();
  const HostFn original = install_guard();
  EXPECT_NE(entry_at("orbel_contact_enter"), original);
  EXPECT_NE(log_text().find("orbel: Orbel Seed guard on (1.0.0, its landing kept while a seed comes out of a pipe)"),
            std::string::npos);
  const u64 body = sym("orbel_seed_body"), actor = sym("orbel_seed_actor");
  EXPECT_EQ(seed_actor(body), actor);
  EXPECT_EQ(seed_actor(0), 0u);
  EXPECT_EQ(seed_actor(sym("orbel_seed_owner")), 0u) << "not a rigid body";

  EXPECT_EQ(contact("orbel_contact_enter", 0), 0) << "no guard yet";
  call_guest("orbel_body_off", body);
  const u64 since = seed_guard_started_ns();
  ASSERT_NE(since, 0u);
  EXPECT_EQ(*reinterpret_cast<u64*>(body + 8), 0u) << "the game's own function ran";
  EXPECT_EQ(contact("orbel_contact_enter", 0), 0) << "forced only after the game flagged it";
  EXPECT_EQ(contact("orbel_contact_enter", 1), 1);
  EXPECT_EQ(contact("orbel_contact_update", 0), 1) << "kept after the game flagged it";
  EXPECT_EQ(contact("orbel_contact_enter", 0), 1);
  other_actor() = sym("orbel_stone_actor");
  EXPECT_EQ(contact("orbel_contact_update", 0), 0) << "another actor's contact is never touched";
  other_actor() = actor;

  seed_guard_tick(since - 1);
  seed_guard_tick(since + k3s);
  EXPECT_EQ(contact("orbel_contact_update", 0), 1) << "exactly 3 s does not release";
  seed_guard_tick(since + k3s + 1);
  EXPECT_EQ(contact("orbel_contact_update", 0), 0) << "released after 3 s";
  EXPECT_NE(log_text().find("orbel: Orbel Seed not seen landing (3 s) after 3.00 s (3 contact checks kept)"),
            std::string::npos)
      << log_text();

  // A seed switched on again ends its guard.
  call_guest("orbel_body_off", body);
  EXPECT_EQ(contact("orbel_contact_enter", 1), 1);
  EXPECT_EQ(contact("orbel_contact_enter", 0), 1);
  call_guest("orbel_body_on", body);
  EXPECT_EQ(*reinterpret_cast<u64*>(body + 8), 1u);
  EXPECT_EQ(contact("orbel_contact_enter", 0), 0);
  EXPECT_NE(log_text().find("(1 contact checks kept)"), std::string::npos);
  EXPECT_NE(log_text().find("orbel: Orbel Seed can be taken after "), std::string::npos);
  EXPECT_EQ(count_of(log_text(), "orbel: a Orbel Seed is coming out (pickup off until it lands)\n"), 2u);
}

// The timeout runs on the game's present path: a present more than 3 s after the seed
// came out ends its guard.
TEST(SeedGuard, APresentAfter3sEndsTheGuard) {
  objects();
  install_guard();
  call_guest("orbel_body_off", sym("orbel_seed_body"));
  const u64 since = seed_guard_started_ns();
  ASSERT_NE(since, 0u);
  EXPECT_EQ(contact("orbel_contact_enter", 1), 1);
  game::frame_presented(since + k3s, 1);
  EXPECT_EQ(seed_guard_started_ns(), since) << "exactly 3 s";
  EXPECT_EQ(contact("orbel_contact_enter", 0), 1);
  game::frame_presented(since + k3s + 1, 1);
  EXPECT_EQ(seed_guard_started_ns(), 0u);
  EXPECT_EQ(contact("orbel_contact_enter", 0), 0) << "released at the present";
  EXPECT_NE(log_text().find("orbel: Orbel Seed not seen landing (3 s) after 3.00 s (1 contact checks kept)"),
            std::string::npos);
}

// A new seed coming out while the timeout of the previous one fires stays guarded.
TEST(SeedGuard, StartRacingATimeoutLeavesTheNewSeedGuarded) {
  objects();
  install_guard();
  const u64 body = sym("orbel_seed_body");
  for (int round = 0; round < 50; ++round) {
    call_guest("orbel_body_off", body);
    const u64 late = plat::monotonic_ns() + k3s + 1;
    std::thread timeout([&] { seed_guard_tick(late); });
    call_guest("orbel_body_off", body);
    timeout.join();
    ASSERT_EQ(contact("orbel_contact_enter", 1), 1);
    ASSERT_EQ(contact("orbel_contact_enter", 0), 1) << "round " << round << ": the new seed lost its guard";
    call_guest("orbel_body_on", body);
  }
}

// NX_SEED_GUARD=60, an entry of its own: the cap is held at 60 instead.
TEST(SeedGuardHold, HoldsTheCapWhileTheSeedComesOut) {
  objects();
  const HostFn enter = entry_at("orbel_contact_enter"), off = entry_at("orbel_body_off");
  seed_guard_install(seed_sites());
  EXPECT_NE(log_text().find("orbel: Orbel Seed guard on (1.0.0, 60 FPS while a seed comes out of a pipe)"),
            std::string::npos);
  EXPECT_EQ(entry_at("orbel_contact_enter"), enter) << "no contact hooks in hold mode";
  EXPECT_NE(entry_at("orbel_body_off"), off);
  nvn::set_frame_cap(144);
  call_guest("orbel_body_off", sym("orbel_seed_body"));
  const u64 t1 = plat::monotonic_ns();
  EXPECT_EQ(nvn::held_frame_cap(), 60);
  EXPECT_NE(log_text().find("(pickup off until it lands): frame cap held at 60"), std::string::npos);
  seed_guard_tick(t1 + k3s + 1);
  EXPECT_EQ(nvn::held_frame_cap(), 0);
}

// Each NX_SEED_GUARD value is an entry of its own: a leading '0' turns the guard off.
TEST(SeedGuardSwitch, FollowsTheSwitch) {
  objects();
  const std::string value = plat::env("NX_SEED_GUARD").value_or("");
  ASSERT_FALSE(value.empty());
  const bool off = value[0] == '0';
  const HostFn enter = entry_at("orbel_contact_enter");
  seed_guard_install(seed_sites());
  EXPECT_EQ(log_text().find("orbel: Orbel Seed guard off (NX_SEED_GUARD=0)") != std::string::npos, off);
  EXPECT_EQ(entry_at("orbel_contact_enter") != enter, !off) << "the contact guard";
  if (!off) EXPECT_NE(log_text().find("its landing kept"), std::string::npos);
}

// One changed word in each table: the three version lines, nothing installed.
TEST(GameVersion, OtherCodeGivesThreeLinesAndNoPatch) {
  objects();
  const HostFn pause = entry_at("orbel_pause_result"), title = entry_at("orbel_title_wait"),
               off = entry_at("orbel_body_off"), on = entry_at("orbel_body_on");
  game::QuitSites q = quit_sites();
  for (game::SiteCode& s : q.pause) s.words[3] ^= 1;
  for (game::SiteCode& s : q.title) s.words[7] ^= 1;
  game::SeedSites g = seed_sites();
  g.hit_update_words[0] ^= 1;
  install_quit_game(q);
  seed_guard_install(g);
  const std::string text = log_text();
  EXPECT_NE(text.find("menu: code is not a supported game version (1.0.0 / 1.2.1): no Quit Game on the pause menu"),
            std::string::npos);
  EXPECT_NE(text.find("menu: code is not a supported game version (1.0.0 / 1.2.1): no Quit Game on the title screen"),
            std::string::npos);
  EXPECT_NE(text.find("orbel: unsupported game version for Orbel Seed guard (expected 1.0.0 or 1.2.1)"),
            std::string::npos);
  EXPECT_EQ(entry_at("orbel_pause_result"), pause);
  EXPECT_EQ(entry_at("orbel_title_wait"), title);
  EXPECT_EQ(entry_at("orbel_body_off"), off);
  EXPECT_EQ(entry_at("orbel_body_on"), on);
}

// The product's own tables are unknown: every site fails its check.
TEST(GameVersion, ProductTablesInstallNothing) {
  objects();
  const HostFn pause = entry_at("orbel_pause_result");
  const size_t before = log_text().size();
  menu_init();
  seed_guard_init();
  const std::string added = log_text().substr(before);
  EXPECT_EQ(count_of(added, "not a supported game version"), 2u);
  EXPECT_EQ(count_of(added, "unsupported game version for Orbel Seed guard"), 1u);
  EXPECT_EQ(entry_at("orbel_pause_result"), pause);
  EXPECT_EQ(seed_actor(sym("orbel_seed_body")), 0u);
}

}  // namespace
}  // namespace nx::orbel
