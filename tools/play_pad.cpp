// The play tools' pad step: npad 0 gets the frame script's, replay's or bot's presses
// for the current guest frame, and the recorder sees what goes back to the game.
#include <atomic>
#include <cstdint>

#include "nvn/front/frame_counter.h"
#include "platform/os/input/input.h"
#include "tools/play.h"
#include "tools/play_state.h"

namespace nx::play {

namespace {

void apply_items(nx::plat::PadState& pad, i64 f) {
  const i64 rel = f - g_seg_start;
  for (const Item& item : g_script[g_seg].items) {
    if (item.kind == kPress) {
      if (!press_active(item, rel)) continue;
      pad.buttons |= item.buttons;
      if (item.set_left) pad.lx = item.left_x, pad.ly = item.left_y;
      if (item.set_right) pad.rx = item.right_x, pad.ry = item.right_y;
    } else if (item.kind == kBot && rel >= item.start) {
      if (g_bot_item != &item) {
        g_bot_item = &item;
        g_bot = bot_settings(item.text);
      }
      bot_step(g_bot, pad, f, g_track_x, g_track_y, g_track_n, g_player_valid);
    }
  }
}

__attribute__((noinline)) void run(nx::plat::PadState& pad) {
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
