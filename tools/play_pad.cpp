// The play tools' pad step: npad 0 gets the frame script's, replay's or bot's presses
// for the current guest frame, and the recorder sees what goes back to the game.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "nvn/front/frame_counter.h"
#include "platform/os/input/input.h"
#include "tools/play.h"
#include "tools/play_state.h"

namespace nx::play {

namespace {

// The items of the current segment that may still press: those started, in file order
// (a later stick item overrides an earlier one), each dropped once it has ended.
struct Live {
  u64 seg = ~u64(0);
  i64 seg_start = 0, rel = 0;
  size_t next = 0;  // in the segment's by_start
  std::vector<std::uint32_t> items;
};
Live g_live;

void apply_items(nx::plat::PadState& pad, i64 f) {
  const i64 rel = f - g_seg_start;
  const Segment& seg = g_script[g_seg];
  if (g_live.seg != g_seg || g_live.seg_start != g_seg_start || rel < g_live.rel) {
    g_live = Live{};
    g_live.seg = g_seg;
    g_live.seg_start = g_seg_start;
  }
  g_live.rel = rel;
  bool added = false;
  for (; g_live.next < seg.by_start.size() && seg.items[seg.by_start[g_live.next]].start <= rel; ++g_live.next) {
    const std::uint32_t i = seg.by_start[g_live.next];
    const Item& item = seg.items[i];
    if ((item.kind == kPress || item.kind == kBot) && rel < item_end(item)) {
      g_live.items.push_back(i);
      added = true;
    }
  }
  if (added) std::sort(g_live.items.begin(), g_live.items.end());
  size_t kept = 0;
  for (const std::uint32_t i : g_live.items) {
    const Item& item = seg.items[i];
    if (rel >= item_end(item)) continue;
    g_live.items[kept++] = i;
    if (item.kind == kPress) {
      if (!press_active(item, rel)) continue;
      pad.buttons |= item.buttons;
      if (item.set_left) pad.lx = item.left_x, pad.ly = item.left_y;
      if (item.set_right) pad.rx = item.right_x, pad.ry = item.right_y;
    } else {
      if (g_bot_item != &item) {
        g_bot_item = &item;
        g_bot = bot_settings(item.text);
      }
      bot_step(g_bot, pad, f, g_track_x, g_track_y, g_track_n, g_player_valid);
    }
  }
  g_live.items.resize(kept);
}

__attribute__((noinline)) void run(nx::plat::PadState& pad) {
  prepare();
  std::lock_guard<std::mutex> hold(g_lock);
  init();
  const i64 f = i64(nx::g_frame.load(std::memory_order_relaxed));
  if (g_script_on && g_seg < g_script.size()) apply_items(pad, f);
  if (g_fallback_bot) {
    pad = nx::plat::PadState{};
    bot_step(g_bot, pad, f, g_track_x, g_track_y, g_track_n, g_player_valid);
  }
  record_read(pad, f);
  g_pad_reads += 1;
  g_last_pad = pad;
}

}  // namespace

void pad(nx::plat::PadState& pad) {
  // Once known to be off, the hook is one relaxed load: it runs on every pad read.
  static std::atomic<std::uint8_t> state{0};  // 0 unknown, 1 off, 2 on
  const std::uint8_t s = state.load(std::memory_order_relaxed);
  if (s == 1) return;
  if (s == 0) {
    const bool on = active();
    state.store(on ? 2 : 1, std::memory_order_relaxed);
    if (!on) return;
  }
  run(pad);
}

}  // namespace nx::play
