// Frame caps and present pacing: the deadline schedule above 60 fps, the vertical-blank
// wait at or below it, and the caps the switches and the game's holds make.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "nvn/front/frame_cap.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_pacing.h"
#include "services/hle_vi.h"

namespace nx::nvn {
namespace {

TEST(Pacing, DeadlineScheduleAnchorsStepsAndReanchorsWhenLate) {
  const u64 period = 1'000'000'000ull / 144;
  EXPECT_EQ(period, 6'944'444u) << "integer division";
  u64 next = 0;
  EXPECT_EQ(pacing::deadline_step(next, 1000, period), 0u) << "the first present anchors and goes at once";
  EXPECT_EQ(next, 1000u);
  EXPECT_EQ(pacing::deadline_step(next, 2000, period), 1000 + period) << "early: wait for the next deadline";
  EXPECT_EQ(pacing::deadline_step(next, 2000, period), 1000 + 2 * period) << "spaced one period apart";
  // Late by a quarter period exactly: keeps the schedule.
  u64 due = next + period;
  EXPECT_EQ(pacing::deadline_step(next, due + period / 4, period), 0u);
  EXPECT_EQ(next, due);
  // Late by more: re-anchors at now instead of rushing to catch up.
  const u64 late = next + period + period / 4 + 1;
  EXPECT_EQ(pacing::deadline_step(next, late, period), 0u);
  EXPECT_EQ(next, late);
  EXPECT_EQ(pacing::deadline_step(next, late + 1, period), late + period);
}

TEST(Pacing, VsyncFiguresCountLateGapsAndReportEvery600) {
  pacing::VsyncStats s;
  EXPECT_FALSE(pacing::note_vsync_present(s, 1'000'000'000, 1));
  EXPECT_EQ(s.late, 0u) << "no gap before the first";
  // Interval 1: late beyond two periods; interval 2: beyond three.
  struct Case {
    s32 iv;
    u64 gap;
    u64 late;
    u64 at2;
  } cases[] = {{1, 33'333'334, 0, 0}, {1, 33'333'335, 1, 0}, {2, 50'000'001, 1, 1}, {2, 50'000'002, 2, 2}};
  u64 t = s.last_ns;
  for (const Case& c : cases) {
    t += c.gap;
    pacing::note_vsync_present(s, t, c.iv);
    EXPECT_EQ(s.late, c.late) << c.gap;
    EXPECT_EQ(s.at2, c.at2) << c.gap;
  }
  EXPECT_EQ(s.worst, 50'000'002u);
  int due = 0;
  for (u64 i = s.presents; i < 600; ++i) due += pacing::note_vsync_present(s, t += 16'666'667, 1);
  EXPECT_EQ(due, 1) << "the 600th present";
  for (int i = 0; i < 599; ++i) due += pacing::note_vsync_present(s, t += 16'666'667, 1);
  EXPECT_EQ(due, 1);
  due += pacing::note_vsync_present(s, t += 16'666'667, 1);
  EXPECT_EQ(due, 2) << "the 1200th present";
}

TEST(Pacing, AtCap60EachPresentWaitsForItsIntervalOfVblanks) {
  // Each present waits for the tick `interval` past the one the previous present saw, so
  // four presents span at least three intervals of ticks.
  set_frame_cap(60);
  for (s32 iv : {1, 2}) {
    g_present_interval = iv;
    const u64 start = vsync_wait(0);
    for (int i = 0; i < 4; ++i) pace_present_now();
    EXPECT_GE(vsync_wait(0), start + 3 * u64(iv)) << "interval " << iv;
  }
}

TEST(Pacing, IntervalZeroAtCap60DoesNotPace) {
  set_frame_cap(60);
  g_present_interval = 0;
  u64 before = vsync_wait(0);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(pace_present_now(), 0u);
  EXPECT_LT(vsync_wait(0), before + 50) << "no present waited for a vertical blank";
}

TEST(Pacing, DeadlinePacingAboveSixtyFirstPresentAnchors) {
  set_frame_cap(144);
  EXPECT_EQ(pace_present_now(), 0u) << "anchors at once";
  // Back from vertical-blank pacing the schedule anchors again.
  set_frame_cap(60);
  g_present_interval = 0;
  pace_present_now();
  set_frame_cap(144);
  EXPECT_EQ(pace_present_now(), 0u);
}

// Pacing-only presents on guest threads and present jobs on the replay thread pace
// through one schedule (the thread checker's lane sees any race).
TEST(Pacing, PresentsFromTwoThreadsTakeTurns) {
  set_frame_cap(144);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 20; ++i) pace_present_now();
    });
  for (auto& t : threads) t.join();
  set_frame_cap(60);
  g_present_interval = 1;
  threads.clear();
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 3; ++i) pace_present_now();
    });
  for (auto& t : threads) t.join();
}

TEST(FrameCaps, HoldsLowerTheSetting) {
  set_frame_cap(60);
  EXPECT_EQ(frame_cap(), 60);
  EXPECT_EQ(held_frame_cap(), 0);
  hold_frame_cap(30);
  EXPECT_EQ(frame_cap(), 30);
  EXPECT_EQ(held_frame_cap(), 30);
  hold_frame_cap(90);
  EXPECT_EQ(frame_cap(), 60) << "a hold above the setting does nothing";
  EXPECT_EQ(held_frame_cap(), 0);
  hold_scene_frame_cap(30);
  EXPECT_EQ(frame_cap(), 30);
  hold_scene_frame_cap(0);
  hold_frame_cap(0);
  set_frame_cap(75);
  EXPECT_EQ(frame_cap(), 60) << "not a known cap";
  set_frame_cap(144);
  EXPECT_EQ(frame_cap(), 144);
}

// Entries of their own, with the switches set.
TEST(FrameCapSwitch, ForcedCapOfUnknownValueGives60) {
  set_frame_cap(144);
  EXPECT_EQ(frame_cap_setting(), 60);
}

TEST(FrameCapSwitch, CapIs30UntilTheFrame) {
  set_frame_cap(144);
  g_frame = 299;
  EXPECT_EQ(frame_cap(), 30);
  g_frame = 300;
  EXPECT_EQ(frame_cap(), 144);
}

// Whether any of 50 presents at interval 0 waited: only deadline pacing waits then.
bool deadline_paced() {
  g_present_interval = 0;
  bool waited = false;
  for (int i = 0; i < 50 && !waited; ++i) waited = pace_present_now() > 0;
  return waited;
}

TEST(FrameCapSwitch, LimitOf60IsIgnored) {
  // A taken limit of 60 would replace the cap of 144 and pace nothing at interval 0.
  set_frame_cap(144);
  EXPECT_TRUE(deadline_paced());
}

TEST(FrameCapSwitch, LimitOf90IsTaken) {
  set_frame_cap(60);
  EXPECT_TRUE(deadline_paced()) << "the limit of 90 paces by deadline above the cap of 60";
}

}  // namespace
}  // namespace nx::nvn
