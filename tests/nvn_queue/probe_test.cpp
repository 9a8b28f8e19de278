// The present-interval probe on a frame-pacing record, and the 60 fps governor.
#include <gtest/gtest.h>

#include <cstring>

#include "nvn/front/frame_cap.h"
#include "nvn/front/nvn_interval_probe.h"
#include "platform/os/plat.h"
#include "runtime/loader.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/support/vk_validation.h"

namespace nx::nvn {
namespace {

// Offsets are taken from the shown tests: 0x10 holds the game's own maximum interval (read once
// into game_max), 0x14 and 0x18 hold the two limits the probe rewrites, and 0x20 holds the frame's
// CPU time in ticks. The call sites only matter to probe_applies.
constexpr game::IntervalProbeSites kSites = {{0x100, 0x200}, 0x10, {0x14, 0x18}, 0x20};

// A 64-byte host buffer standing in for a frame-pacing record; its host address is passed as the
// record address. alignas(8) keeps the 8-byte tick count at 0x20 aligned.
struct Record {
  alignas(8) u8 bytes[64] = {};
  u64 address() { return reinterpret_cast<u64>(bytes); }
  u32 get(u64 offset) {
    u32 v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  }
  void set(u64 offset, u32 v) { std::memcpy(bytes + offset, &v, 4); }
  void frame_ms(double ms) {
    // At 19.2 MHz there are 19200 ticks per ms, so 40 ms gives 768000 ticks. The cast truncates.
    u64 ticks = u64(ms * 19200.0);
    std::memcpy(bytes + 0x20, &ticks, 8);
  }
};

TEST(Probe, Cap60LiftsTheGamesLimitsTo1) {
  Record r;
  r.set(0x10, 2), r.set(0x14, 3), r.set(0x18, 1);
  ProbeState st;
  set_frame_cap(60);
  s64 interval = 2;
  frame_time_probe(st, kSites, r.address(), interval);
  EXPECT_EQ(interval, 1);
  EXPECT_EQ(r.get(0x10), 1u);
  EXPECT_EQ(r.get(0x14), 1u);
  EXPECT_EQ(r.get(0x18), 1u);
  // The first probe saves 0x10 (2) before lifting it to 1. Later probes keep that saved value
  // rather than the rewritten one.
  EXPECT_EQ(st.game_max, 2u) << "read once, at the first probe";
}

TEST(ProbeLog, Cap30ForcesInterval2AndRisingReleasesItOnce) {
  Record r;
  r.set(0x10, 3), r.set(0x14, 1), r.set(0x18, 1);
  ProbeState st;
  set_frame_cap(30);
  s64 interval = 1;
  frame_time_probe(st, kSites, r.address(), interval);
  EXPECT_EQ(interval, 2);
  // Under a cap of 30, only limits of 1 are raised to 2. The maximum of 3 at 0x10 is left alone.
  EXPECT_EQ(r.get(0x10), 3u) << "above 1 stays";
  EXPECT_EQ(r.get(0x14), 2u);
  EXPECT_EQ(r.get(0x18), 2u);
  set_frame_cap(60);
  interval = 2;
  // This is the first probe after the cap rises back to 60. It restores the saved maximum (3)
  // once, and the next probe lifts it to 1 like any cap-60 probe.
  frame_time_probe(st, kSites, r.address(), interval);
  EXPECT_EQ(interval, 1);
  EXPECT_EQ(r.get(0x10), 3u) << "the game's own maximum is back";
  EXPECT_EQ(r.get(0x14), 1u);
  EXPECT_NE(test::run_log().find("nvn: frame cap back to 60: the game's interval released"), std::string::npos);
  frame_time_probe(st, kSites, r.address(), interval);
  EXPECT_EQ(r.get(0x10), 1u) << "released once; then cap 60 lifts it again";
}

TEST(ProbeLog, FrameTimesFillTheHistogramAndLongOnesLogHitches) {
  struct Case {
    double ms;
    int bin;
  } cases[] = {{11.9, 0}, {12.0, 1}, {15.82, 1}, {15.84, 2}, {19.99, 2}, {20.0, 3}, {32.9, 3}, {33.0, 4}, {40, 4}};
  for (const Case& c : cases) EXPECT_EQ(frame_time_bin(c.ms), c.bin) << c.ms;
  Record r;
  ProbeState st;
  set_frame_cap(60);
  s64 interval = 1;
  r.frame_ms(40);
  frame_time_probe(st, kSites, r.address(), interval);
  EXPECT_EQ(st.hitches, 0) << "no earlier CPU time yet";
  // The second 40 ms frame has an earlier CPU time to compare with, so it counts as a hitch. Both
  // 40 ms probes land in bin 4.
  frame_time_probe(st, kSites, r.address(), interval);
  EXPECT_EQ(st.hitches, 1);
  r.frame_ms(12.0);
  frame_time_probe(st, kSites, r.address(), interval);
  EXPECT_EQ(st.bins[4], 2u);
  EXPECT_EQ(st.bins[1], 1u);
  EXPECT_NE(test::run_log().find("hitch: frame "), std::string::npos);
}

// NX_MAX_INTERVAL=3 (an entry of its own).
TEST(ProbeSwitch, MaxIntervalIsImposedWhateverTheCap) {
  Record r;
  r.set(0x10, 1), r.set(0x14, 4), r.set(0x18, 2);
  ProbeState st;
  set_frame_cap(60);
  s64 interval = 4;
  frame_time_probe(st, kSites, r.address(), interval);
  EXPECT_EQ(r.get(0x10), 3u);
  EXPECT_EQ(r.get(0x14), 3u);
  EXPECT_EQ(r.get(0x18), 2u);
  EXPECT_EQ(interval, 3);
  set_frame_cap(30);
  frame_time_probe(st, kSites, r.address(), interval);
  EXPECT_EQ(r.get(0x10), 3u);
  EXPECT_EQ(r.get(0x14), 2u) << "the cap of 30 still sets both limits to 2";
  EXPECT_EQ(r.get(0x18), 2u);
}

TEST(Probe, RunsOnlyFromTheKnownSitesWithARecord) {
  nvn_test::load_game();
  const u64 fn = nvn_test::main_symbol("nvn_call");
  const LoadedModule* m = module_at(fn);
  ASSERT_NE(m, nullptr);
  game::IntervalProbeSites sites = kSites;
  // Call sites are stored relative to the module base. With this value, a return address of fn + 4
  // in the loaded module matches site 1.
  sites.call_sites[1] = fn + 4 - m->base;
  CPU cpu{};
  cpu.x[30] = fn + 4;
  // x30 is the AArch64 return address. A zero x19 is refused below, so a nonzero x19 stands for
  // the record.
  cpu.x[19] = 0x1234;
  EXPECT_TRUE(probe_applies(cpu, sites));
  cpu.x[19] = 0;
  EXPECT_FALSE(probe_applies(cpu, sites));
  cpu.x[19] = 0x1234;
  cpu.x[30] = fn + 8;
  EXPECT_FALSE(probe_applies(cpu, sites));
  cpu.x[30] = 0x1000;  // in no module
  EXPECT_FALSE(probe_applies(cpu, sites));
  EXPECT_FALSE(probe_applies(cpu, game::kIntervalProbe)) << "unknown sites never match";
}

// Feeds `calls` calls 16 ms apart, `slow` of them 25 ms apart; answers the last answer.
int feed(Governor& g, u64& now, int calls, int slow) {
  int answer = -1;
  for (int i = 0; i < calls; ++i) {
    // The first `slow` calls are spaced 25 ms apart and the rest 16 ms. Slow calls therefore
    // always lead their window.
    now += i < slow ? 25'000'000 : 16'000'000;
    answer = g.step(now);
  }
  return answer;
}

TEST(Governor, HoldsThroughGoodWindowsAndBacksOffAfterTwoBadOnes) {
  Governor g;
  u64 now = 1'000'000'000;
  EXPECT_EQ(feed(g, now, 119, 0), 1);
  EXPECT_EQ(g.frames, 119u);
  EXPECT_EQ(feed(g, now, 1, 0), 1) << "a good window";
  EXPECT_EQ(g.held_windows, 1);
  // Windows are 120 frames long. More than a fifth slow (25 or more) makes a window bad.
  EXPECT_EQ(feed(g, now, 120, 24), 1) << "24 of 120 is not more than a fifth";
  EXPECT_EQ(g.bad_windows, 0);
  EXPECT_EQ(feed(g, now, 120, 25), 1) << "the first bad window keeps 60";
  EXPECT_EQ(g.bad_windows, 1);
  EXPECT_EQ(feed(g, now, 120, 30), 0) << "a second one in a row hands control back";
  // After two bad windows in a row, the governor answers 0 for the current backoff (600 frames)
  // and doubles the backoff for next time.
  EXPECT_EQ(g.game_until, g.n + 600);
  EXPECT_EQ(g.backoff, 1200u);
  EXPECT_EQ(feed(g, now, 599, 0), 0) << "backing off";
  EXPECT_EQ(feed(g, now, 1, 0), 1) << "a new trial warms up";
  // The new trial spends 90 frames warming up. Slow frames there are not counted.
  EXPECT_EQ(g.warm_until, g.n + 90);
  EXPECT_EQ(feed(g, now, 89, 89), 1);
  EXPECT_EQ(g.frames, 0u) << "not measured while warming up";
  EXPECT_EQ(feed(g, now, 120, 0), 1);
  EXPECT_EQ(g.backoff, 600u) << "a good window resets the backoff";
  // Backoffs double up to 4800.
  Governor h;
  u64 t = 1;
  // Each round makes two bad windows, runs out the backoff, then warms up. The backoff doubles per
  // round and stops at 4800.
  for (u64 want : {1200u, 2400u, 4800u, 4800u}) {
    feed(h, t, 120, 60);
    feed(h, t, 120, 60);
    EXPECT_EQ(h.backoff, want);
    feed(h, t, int(h.game_until - h.n), 0);
    feed(h, t, 90, 0);
  }
}

}  // namespace
}  // namespace nx::nvn
