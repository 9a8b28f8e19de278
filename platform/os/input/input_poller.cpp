// The input poller: a thread that samples gamepads and keyboard every 2 ms into one
// snapshot of four players; readers copy from the latest snapshot, never from a device.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "overlay/overlay.h"
#include "platform/os/input/input.h"
#include "platform/os/input/input_gamepads.h"
#include "platform/os/input/key_state.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "platform/os/panels/quick_settings.h"
#include "runtime/log.h"
#include "tools/input_script.h"

namespace nx::plat {

namespace {

std::mutex g_player_sample_lock;
// Never freed: the poller publishes until the process is gone, static destructors included.
PlayerInputs& g_cached_players = *new PlayerInputs;  // under g_player_sample_lock
std::atomic<bool> g_fast_forward_down{false};
std::atomic<bool> g_ready{false};
std::once_flag g_start_once;
// Held for each sample. The poller outlives main: at exit it stops here, before static
// destructors free what a sample reaches (the log's folder path, for one).
std::mutex g_sampling_lock;
bool g_exiting = false;  // under g_sampling_lock

PlayerInputs sample_players_uncached() {
  PlayerInputs out;
  InputBindings b = input_bindings();
  GamepadSample g;
  sample_gamepads(g, b);
  for (int s = 0; s < 4; ++s) {
    out.family[s] = g.family[s];
    out.name[s] = g.name[s];
  }
  PadState keyboard;
  if (window_in_front()) {
    g_fast_forward_down.store(key_held(9), std::memory_order_relaxed);
    if (!overlay::wants_keyboard() && !pc_menu_open()) keyboard = keyboard_pad(b.keyboard, key_held);
  } else {
    g_fast_forward_down.store(false, std::memory_order_relaxed);
  }
  assign_players(out, keyboard, g, b);
  return out;
}

void publish(PlayerInputs& sample) {
  std::lock_guard<std::mutex> lock(g_player_sample_lock);
  for (size_t p = 0; p < 4; ++p)
    if (sample.connected[p] != g_cached_players.connected[p])
      log("hid: player %zu %s", p + 1, sample.connected[p] ? "connected" : "disconnected");
  std::swap(g_cached_players, sample);
}

void stop_sampling() {
  std::lock_guard<std::mutex> lock(g_sampling_lock);
  g_exiting = true;
}

// False once the process is exiting.
bool sample_and_publish() {
  std::lock_guard<std::mutex> lock(g_sampling_lock);
  if (g_exiting) return false;
  PlayerInputs sample = sample_players_uncached();
  publish(sample);
  return true;
}

void poller(void*) {
  set_thread_name("input");
  {
    std::lock_guard<std::mutex> sampling(g_sampling_lock);
    gamepads_start();
    PlayerInputs first = sample_players_uncached();
    std::lock_guard<std::mutex> lock(g_player_sample_lock);
    g_cached_players = first;
  }
  g_ready.store(true, std::memory_order_release);
  while (sample_and_publish()) sleep_ns(2'000'000);
}

void start_poller() {
  if (g_ready.load(std::memory_order_acquire)) return;
  std::call_once(g_start_once, [] {
    ThreadHandle t = start_thread(poller, nullptr, 0);
    if (!t) {
      log("hid: cannot start the input poller");
      g_ready.store(true, std::memory_order_release);
      return;
    }
    close_thread(t);
    // After the first sample: what it made is destroyed only after this handler ran.
    while (!g_ready.load(std::memory_order_acquire)) sleep_ns(1'000'000);
    std::atexit(stop_sampling);
  });
  while (!g_ready.load(std::memory_order_acquire)) sleep_ns(1'000'000);
}

}  // namespace

PlayerInputs sample_players() {
  start_poller();
  std::lock_guard<std::mutex> lock(g_player_sample_lock);
  return g_cached_players;
}

void sample_players_now() {
  start_poller();
  sample_and_publish();
}

bool fast_forward() {
  start_poller();
  return g_fast_forward_down.load(std::memory_order_relaxed);
}

void read_pad_player(unsigned player, PadState& out) {
  if (player > 3) return;
  start_poller();
  // While recording, a reader's copy and its recorder step go as one: a reader still
  // holding an older copy would otherwise record a released button as pressed again.
  static std::mutex record_order;
  std::unique_lock<std::mutex> order(record_order, std::defer_lock);
  if (player == 0 && input_recording()) order.lock();
  {
    std::lock_guard<std::mutex> lock(g_player_sample_lock);
    if (g_cached_players.connected[player]) out = g_cached_players.pad[player];
  }
  if (player == 0) {
    input_script(out);
    if (order.owns_lock()) order.unlock();
    if (overlay::enabled()) overlay::filter_pad(out);
    if (pc_menu_open()) out = PadState{};
  } else if (overlay::wants_keyboard() || pc_menu_open()) {
    out = PadState{};
  }
}

void read_pad(PadState& out) {
  PadState p;
  read_pad_player(0, p);
  out.buttons |= p.buttons;
  if (p.lx) out.lx = p.lx;
  if (p.ly) out.ly = p.ly;
  if (p.rx) out.rx = p.rx;
  if (p.ry) out.ry = p.ry;
}

bool player_connected(unsigned player) {
  if (player > 3) return false;
  start_poller();
  std::lock_guard<std::mutex> lock(g_player_sample_lock);
  return g_cached_players.connected[player];
}

void controller_names(std::string out[4]) {
  start_poller();
  std::lock_guard<std::mutex> lock(g_player_sample_lock);
  for (int s = 0; s < 4; ++s) out[s] = g_cached_players.name[s];
}

void rumble_player(unsigned player, float low, float high) {
  if (player > 3) return;
  int slot;
  {
    start_poller();
    std::lock_guard<std::mutex> lock(g_player_sample_lock);
    slot = g_cached_players.slot[player];
  }
  if (slot < 0) return;
  float scale = float(std::clamp(g_pc_settings.get().rumble, 0, 100)) / 100.0f;
  // NaN from the guest counts as no rumble: it has no integer amplitude.
  auto amplitude = [&](float v) {
    float f = v * scale;
    if (!(f > 0.0f)) return std::uint16_t(0);
    return std::uint16_t(std::min(f, 1.0f) * 65535.0f);
  };
  request_rumble(slot, amplitude(low), amplitude(high));
}

void rumble(float low, float high) { rumble_player(0, low, high); }

ButtonPromptConfig button_prompt_config() {
  PlayerInputs snap = sample_players();
  InputBindings b = input_bindings();
  ButtonPromptConfig c;
  int d = b.player_device[0];
  int slot = d >= 3 && d <= 6 ? d - 3 : (snap.slot[0] >= 0 ? snap.slot[0] : 0);
  std::copy(std::begin(b.device[slot]), std::end(b.device[slot]), c.bindings);
  if (b.button_icons >= 1 && b.button_icons <= 3) {
    c.family = b.button_icons;
    return c;
  }
  for (int s : {slot, 0, 1, 2, 3})
    if (snap.family[s] >= 1 && snap.family[s] <= 3) {
      c.family = snap.family[s];
      return c;
    }
  c.family = b.controller_preset == 1 ? 1 : 2;
  return c;
}

}  // namespace nx::plat
