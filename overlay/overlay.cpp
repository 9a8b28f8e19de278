// The overlay's shared state: settings exchange, the input queue, the open flag, the
// launcher's screen hook, the pad filter, the frame-interval ring and frame_wanted.
#include "overlay/overlay.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "overlay/overlay_state.h"
#include "overlay/overlay_ui.h"
#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::overlay {

namespace {

// What the overlay holds until the platform's first settings arrive.
Settings pre_init_settings() {
  Settings s;
  s.width = 1280;
  s.height = 720;
  s.aspect_ratio = 0;
  s.internal_resolution = 0;
  s.volume = 100;
  s.audio_mode = 0;
  s.stereo_separation = 100;
  s.language = 0;
  s.game_language = 0;
  s.memory_limit_gb = 8;
  s.keyboard_separate = false;
  s.controller_preset = 1;
  s.button_icons = 0;
  s.metrics_enabled = false;
  s.metric_fps = s.metric_one_percent_low = s.metric_game_speed = s.metric_frametime_graph = true;
  s.overlay_position = 0;
  s.upscaler = 1;
  s.fsr_sharpness = 25;
  s.antialiasing = 0;
  s.anisotropy = 0;
  s.rumble = 100;
  s.vsync = 1;
  s.frame_cap = 60;
  for (s32& k : s.keyboard) k = 0;
  return s;
}

// The frame's own copy, read and changed by the frame without g_lock; other threads hand in new
// values through g_pending, which take_frame_inputs copies over it at the start of a frame.
Settings g_settings = pre_init_settings();
// g_pending and g_has_pending are guarded by g_lock; a later init or sync overwrites an earlier
// one that has not yet been taken, so only the newest settings reach the frame.
Settings g_pending;
bool g_has_pending = false;
Host g_host;
std::mutex g_lock;
std::vector<Event> g_events;
std::atomic<bool> g_open{false};
// While set, the overlay takes input and wants frames even with the menu closed.
std::atomic<void (*)(float, float)> g_screen{nullptr};
// Frames still to draw after an open, a close or a screen hook change; set to 30 and counted down
// by count_input_frame.
std::atomic<int> g_input_frames{0};
std::atomic<bool> g_metrics{false};
std::atomic<bool> g_fading{false};
std::atomic<u64> g_closes{0};
int g_capture = -1;
// Read by the pad reader on any guest thread, written by the frame.
std::atomic<int> g_tab{0};
// -1 when no tab change is waiting; filter_pad writes it and take_tab_request consumes it.
std::atomic<int> g_tab_request{-1};
std::atomic<u64> g_previous_buttons{0};
std::atomic<u64> g_pad_buttons{0};
std::atomic<s32> g_pad_lx{0}, g_pad_ly{0};
std::mutex g_metrics_lock;
// A ring of the newest frame intervals in milliseconds: g_next is the slot written next, g_count
// how many are filled (at most kIntervalRing), all under g_metrics_lock.
double g_intervals[kIntervalRing] = {};
u64 g_next = 0, g_count = 0;
u64 g_previous_ns = 0;
std::atomic<int> g_game_interval{1};
std::atomic<double> g_game_speed{100.0};

// Plus with Minus is the chord that opens and closes the menu; R and L step through the tabs while
// it is open.
constexpr u64 kPlus = 1ull << 10, kMinus = 1ull << 11, kL = 1ull << 6, kR = 1ull << 7;

bool takes_input() { return g_open.load() || g_screen.load() != nullptr; }

void queue(const Event& e) {
  // Looked at under the lock: a close clears the queue under it too.
  std::lock_guard<std::mutex> lock(g_lock);
  // Events are dropped while nothing takes input, and once kMaxEvents are queued.
  if (!takes_input()) return;
  if (g_events.size() < size_t(kMaxEvents)) g_events.push_back(e);
}

void opened_or_closed(bool open, const char* cause) {
  if (!open) {
    g_closes.fetch_add(1);
    // Input sent to the menu before it closed dies with it, as it does when a frame sees
    // the menu closed: opened again before the next frame, the menu would take it (a
    // Return sent before the close would start a key capture there).
    std::lock_guard<std::mutex> lock(g_lock);
    // The queue is kept while a screen hook is set, since that hook still reads it.
    if (!g_screen.load()) g_events.clear();
  }
  g_input_frames.store(30);
  log("overlay: menu %s (%s)", open ? "opened" : "closed", cause);
}

// Sets the open flag; acts only when the exchange changed it.
void set_open(bool open, const char* cause) {
  // exchange returns the old value, so a close of an already closed menu neither counts nor logs.
  if (g_open.exchange(open) != open) opened_or_closed(open, cause);
}

void flip_open(const char* cause) {
  bool was = g_open.load();
  // A failed exchange reloads `was`, so two threads flipping at once each flip exactly once and
  // each reports the state it made.
  while (!g_open.compare_exchange_weak(was, !was)) {
  }
  opened_or_closed(!was, cause);
}

}  // namespace

bool enabled() {
  // Read once per process; only a value whose first character is '0' turns the menu off.
  static const bool on = plat::setting("imgui_menu").substr(0, 1) != "0";
  return on;
}

void init(const Host& host, const Settings& settings) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_host = host;
  g_pending = settings;
  g_has_pending = true;
  // Stored at once, before the frame takes these settings, so frame_wanted already reflects the
  // metrics switch.
  g_metrics.store(settings.metrics_enabled);
}

void sync(const Settings& settings) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_pending = settings;
  g_has_pending = true;
  g_metrics.store(settings.metrics_enabled);
}

void settings_changed(bool save) {
  g_metrics.store(g_settings.metrics_enabled);
  void (*changed)(const Settings&, bool) = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // The callback is copied under the lock and called outside it: g_lock is not recursive, so a
    // callback that calls sync or init would otherwise deadlock.
    changed = g_host.changed;
  }
  if (changed) changed(g_settings, save);
}

// 13 menu languages, matching the rows of toggle_texts::values.
int menu_language() { return std::clamp(g_settings.language, 0, 12); }
int aspect_ratio() { return std::clamp(g_settings.aspect_ratio, 0, 2); }

void set_aspect_ratio(int aspect) {
  aspect = std::clamp(aspect, 0, 2);
  if (aspect != g_settings.aspect_ratio) {
    // Converted before the aspect is stored, since the lookup matches the size that belongs to the
    // current aspect.
    adjust_window_size_for_aspect(aspect, g_settings.width, g_settings.height);
    g_settings.aspect_ratio = aspect;
  }
  settings_changed(true);
}

void key_event(int virtual_key, Key key, bool down) {
  Event e;
  e.type = Event::kKey;
  e.code = virtual_key;
  e.key = key;
  e.down = down;
  queue(e);
}

void mouse_move(float x, float y) {
  Event e;
  e.type = Event::kMouseMove;
  e.x = x;
  e.y = y;
  queue(e);
}

void mouse_button(int button, bool down) {
  Event e;
  e.type = Event::kMouseButton;
  e.code = button;
  e.down = down;
  queue(e);
}

void mouse_wheel(float notches) {
  Event e;
  e.type = Event::kMouseWheel;
  e.y = notches;
  queue(e);
}

void text_input(unsigned code_point) {
  Event e;
  e.type = Event::kText;
  e.character = code_point;
  queue(e);
}

void toggle() { flip_open("toggle"); }
bool is_open() { return g_open.load(); }
bool wants_mouse() { return takes_input(); }
bool wants_keyboard() { return takes_input(); }

void set_screen(void (*screen)(float, float)) {
  g_screen.store(screen);
  g_input_frames.store(30);
}

u64 pad_buttons() { return g_pad_buttons.load(); }

void filter_pad(plat::PadState& pad) {
  if (!enabled()) return;
  g_pad_buttons.store(pad.buttons);
  g_pad_lx.store(pad.lx);
  g_pad_ly.store(pad.ly);
  // One exchange: two readers of one press see it new only once.
  const u64 previous = g_previous_buttons.exchange(pad.buttons);
  const bool chord = (pad.buttons & (kPlus | kMinus)) == (kPlus | kMinus);
  const bool chord_before = (previous & (kPlus | kMinus)) == (kPlus | kMinus);
  // Only the press that completes the chord flips the menu; holding both buttons does not flip it
  // again each poll.
  if (chord && !chord_before) {
    flip_open("toggle");
  }
  if (g_open.load()) {
    const u64 fresh = pad.buttons & ~previous;
    const int tab = g_tab.load();
    const int count = menu_tab_count();
    // Steps wrap around: with 5 tabs, L on tab 0 asks for (0 + 5 - 1) % 5 = 4.
    if (fresh & kR)
      g_tab_request.store((tab + 1) % count);
    else if (fresh & kL)
      g_tab_request.store((tab + count - 1) % count);
  }
  // The game sees an idle pad while the menu is open, while the chord is held and while a screen
  // hook is set.
  if (g_open.load() || chord || g_screen.load()) pad = plat::PadState{};
}

void presented(u64 now_ns) {
  std::lock_guard<std::mutex> lock(g_metrics_lock);
  // The first call only records the time; a gap of 10 s or more (a pause, say) is left out of the
  // ring, though the time is still recorded.
  if (g_previous_ns != 0 && now_ns > g_previous_ns) {
    const double ms = double(now_ns - g_previous_ns) / 1'000'000.0;
    if (ms > 0 && ms < 10'000) {
      g_intervals[g_next] = ms;
      g_next = (g_next + 1) % kIntervalRing;
      g_count = std::min<u64>(g_count + 1, kIntervalRing);
    }
  }
  g_previous_ns = now_ns;
}

// Zero and negative intervals count as 1.
void game_interval(int interval) { g_game_interval.store(interval < 2 ? 1 : interval); }
void game_speed(double percent) { g_game_speed.store(std::clamp(percent, 0.0, 1000.0)); }

bool frame_wanted() {
  return g_open.load() || g_screen.load() || g_metrics.load() || g_input_frames.load() > 0 || g_fading.load() ||
         progress_wanted() || ui::notices_active();
}

void notify(const char* text) { ui::notify(text); }
int menu_tab_count() { return 5; }

void adjust_window_size_for_aspect(int aspect, int& width, int& height) {
  aspect = std::clamp(aspect, 0, 2);
  // An exact match with the c-th size of any aspect becomes the c-th size of the requested aspect.
  for (const auto& row : kWindowSizesByAspect)
    for (int c = 0; c < 4; ++c)
      if (row[c][0] == width && row[c][1] == height) {
        width = kWindowSizesByAspect[aspect][c][0];
        height = kWindowSizesByAspect[aspect][c][1];
        return;
      }
  if (height <= 0) return;
  static constexpr s64 kN[3] = {16, 64, 32}, kD[3] = {9, 27, 9}, kR[3] = {4, 13, 4};
  // Otherwise the width follows the height at the ratio kN/kD, rounded: aspect 0 and height 720
  // give (720 * 16 + 4) / 9 = 1280.
  s64 w = (s64(height) * kN[aspect] + kR[aspect]) / kD[aspect];
  // Widths are kept even, then clamped to 640..7680.
  w &= ~s64(1);
  width = int(std::clamp<s64>(w, 640, 7680));
}

int default_controller_binding(u64 action, int preset) {
  if (action > 15) return 0;
  // Preset 1 swaps the first four actions in pairs: 0 with 1 and 2 with 3.
  if (preset == 1 && action < 4) {
    static constexpr int kSwapped[4] = {1, 0, 3, 2};
    return kSwapped[action];
  }
  return int(action);
}

int controller_binding_for_slot(const Settings& s, u64 player, u64 action) {
  if (action > 15) return 0;
  // Players 1 to 3 use their own mask and bindings; any other player uses the shared controller
  // bindings.
  if (player >= 1 && player <= 3) {
    if (s.pad_mask[player] & (1u << action)) return std::clamp(s.pad[player][action], 0, 15);
    return default_controller_binding(action, s.controller_preset);
  }
  if (s.controller_custom_mask & (1u << action)) return std::clamp(s.controller[action], 0, 15);
  return default_controller_binding(action, s.controller_preset);
}

// The frame's side.

Settings& live_settings() { return g_settings; }

Host host_copy() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_host;
}

void take_frame_inputs(std::vector<Event>& events) {
  std::lock_guard<std::mutex> lock(g_lock);
  // The swap hands the queue to the caller; g_events then holds the caller's old events, which are
  // dropped.
  events.swap(g_events);
  g_events.clear();
  // Pending settings are applied here, between frames, so a frame never sees them change partway.
  if (g_has_pending) {
    g_settings = g_pending;
    g_has_pending = false;
  }
}

void close_menu(const char* cause) { set_open(false, cause); }
Screen screen_hook() { return g_screen.load(); }

void count_input_frame() {
  int n = g_input_frames.load();
  // Counts down without going below 0, even with other threads storing 30 meanwhile.
  while (n > 0 && !g_input_frames.compare_exchange_weak(n, n - 1)) {
  }
}

void set_fading(bool fading) { g_fading.store(fading); }
int& capture_slot() { return g_capture; }
u64 close_count() { return g_closes.load(); }
int shown_tab() { return g_tab.load(); }
void set_shown_tab(int tab) { g_tab.store(tab); }
int take_tab_request() { return g_tab_request.exchange(-1); }

PadSample pad_sample() { return {g_pad_buttons.load(), g_pad_lx.load(), g_pad_ly.load()}; }

int copy_intervals(float* out) {
  std::lock_guard<std::mutex> lock(g_metrics_lock);
  const u64 n = g_count;
  // The oldest interval's slot: with 3 filled and g_next 3, copying starts at slot 0. out must
  // have room for kIntervalRing values.
  const u64 first = (g_next + kIntervalRing - n) % kIntervalRing;
  for (u64 i = 0; i < n; ++i) out[i] = float(g_intervals[(first + i) % kIntervalRing]);
  return int(n);
}

int game_interval_now() { return g_game_interval.load(); }
double game_speed_now() { return g_game_speed.load(); }

}  // namespace nx::overlay
