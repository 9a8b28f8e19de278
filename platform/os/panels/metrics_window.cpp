// The metrics window: frames per second, 1 % low, game speed and a frame-time graph in
// a borderless, click-through panel over a corner of the game window, while the in-game
// overlay is off.
#include "platform/os/panels/metrics_window.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "overlay/overlay.h"
#include "platform/os/window/game_window.h"
#include "platform/os/panels/painter.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/window/window_native.h"

namespace nx::plat {

namespace {

// The fixed panel width in pixels. The shape mask and the window size use it, and the right-corner
// offset of 336 in metrics_panel_origin is this width plus a 16-pixel margin.
constexpr int kWidth = 320;
// Capacity of the frame-interval ring. Once it is full, each new interval overwrites the oldest,
// so the graph and the 1 % low cover at most the last 300 presents.
constexpr int kRing = 300;

// Null until metrics_create succeeds. paint_window and metrics_reposition return early while it is
// null.
SDL_Window* g_metrics_window = nullptr;  // window thread only
// Written by the window thread, read by the presenting thread.
std::atomic<bool> g_metrics_enabled{false};
std::atomic<bool> g_metric_fps{false}, g_metric_one_percent_low{false}, g_metric_game_speed{false},
    g_metric_frametime_graph{false};
std::atomic<int> g_metrics_position{0};
// Set while an exposed event for the panel is queued and not yet painted, so a burst of presents
// queues at most one repaint.
std::atomic<bool> g_paint_queued{false};
// 0 while no panel window exists. Other threads read this id instead of g_metrics_window.
std::atomic<std::uint32_t> g_metrics_window_id{0};
// The height the X shape was last built for. -1 makes the first show build it.
int g_shaped_height = -1;  // window thread only
SDL_Window* g_focus_back = nullptr;  // the window that had the focus before the panel showed

// Guards the ring, its next index and count, and g_previous_present_ns. overlay_presented writes
// them on the presenting thread and metrics_intervals copies them out.
std::mutex g_metrics_mutex;
double g_frame_intervals_ms[kRing];
int g_frame_interval_next = 0;
int g_frame_interval_count = 0;
// 0 until the first present, which only records its time and adds no interval.
std::uint64_t g_previous_present_ns = 0;

// Loads each switch on its own into one struct, for sizing, painting and the any() test.
MetricFlags flags() {
  return {g_metric_fps.load(), g_metric_one_percent_low.load(), g_metric_game_speed.load(),
          g_metric_frametime_graph.load()};
}
bool any(const MetricFlags& f) { return f.fps || f.one_percent_low || f.game_speed || f.frametime_graph; }

// The panel's outline as the window's X shape, and no input shape: clicks fall through.
void shape_window(SDL_Window* w, int height) {
  // Without a native handle or the X shape extension, the window is left an ordinary rectangle
  // that takes clicks.
  NativeWindow native{};
  if (!native_window(w, native)) return;
  Display* d = static_cast<Display*>(native.display);
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(d, &event_base, &error_base)) return;
  // The mask repeats the panel's rounded box in white on black. The red channel read back then
  // tells which pixels lie inside the outline.
  SDL_Surface* mask = SDL_CreateRGBSurfaceWithFormat(0, kWidth, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!mask) return;
  Painter p(mask);
  p.fill(0, 0, kWidth, height, {0, 0, 0});
  p.round_box(2, 2, kWidth - 2, height - 2, 12, {255, 255, 255}, {255, 255, 255});
  std::vector<XRectangle> rects;
  // Each row becomes runs of inside pixels, one 1-pixel-high rectangle per run. x runs to kWidth
  // so that a run reaching the right edge is closed too: a row inside from 5 to 314 gives {5, y,
  // 310, 1}.
  for (int y = 0; y < height; ++y) {
    int x0 = -1;
    for (int x = 0; x <= kWidth; ++x) {
      bool in = x < kWidth && p.at(x, y).r != 0;
      if (in && x0 < 0) x0 = x;
      if (!in && x0 >= 0) {
        rects.push_back({short(x0), short(y), (unsigned short)(x - x0), 1});
        x0 = -1;
      }
    }
  }
  SDL_FreeSurface(mask);
  // The bounding shape clips the window to the outline. An input shape of zero rectangles lets
  // every pointer event fall through to the window below.
  XShapeCombineRectangles(d, native.window, ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
  XShapeCombineRectangles(d, native.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XFlush(d);
}

void paint_window() {
  // Cleared before painting, so a present that arrives during the paint can queue a fresh one.
  g_paint_queued.store(false);
  if (!g_metrics_window) return;
  SDL_Surface* s = SDL_GetWindowSurface(g_metrics_window);
  // Painter writes 32-bit pixels directly, so any other surface format is not painted.
  if (!s || s->format->BytesPerPixel != 4) return;
  if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
  paint_metrics_panel(s, flags(), metrics_intervals(), game_speed());
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  SDL_UpdateWindowSurface(g_metrics_window);
}

void request_paint() {
  std::uint32_t id = g_metrics_window_id.load();
  // Only the caller that turns the flag from false to true pushes an event. If the push fails the
  // flag is reset, so a later present can try again.
  if (id == 0 || g_paint_queued.exchange(true)) return;
  SDL_Event e{};
  // A synthetic exposed event for the panel. metrics_event receives it on the window thread and
  // paints there, so the presenting thread never draws into the window.
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_EXPOSED;
  e.window.windowID = id;
  if (SDL_PushEvent(&e) != 1) g_paint_queued.store(false);
}

}  // namespace

int metrics_panel_height(const MetricFlags& f) {
  int lines = int(f.fps) + int(f.one_percent_low) + int(f.game_speed);
  // Base 134 includes the graph's 92 pixels; each text line adds 23. All four on: 134 + 69 = 203.
  // FPS alone: 134 + 23 - 92 = 65.
  return 134 + 23 * lines - (f.frametime_graph ? 0 : 92);
}

void metrics_panel_origin(int corner, int x, int y, int w, int h, int panel_height, int& out_x, int& out_y) {
  // Corners 0 and 2 are left, 1 and 3 right; 0 and 1 top, 2 and 3 bottom. A right corner on x = 0,
  // w = 1280 gives 944. A client narrower than 349 gets x + 12 instead.
  if (corner == 0 || corner == 2)
    out_x = x + 16;
  else
    out_x = w < 349 ? x + 12 : x + (w - 336);
  // A bottom corner sits 16 pixels above the client's bottom edge, or at y + 12 when less than 29
  // pixels are left beside the panel.
  if (corner == 0 || corner == 1)
    out_y = y + 16;
  else
    out_y = h - panel_height < 29 ? y + 12 : y + (h - panel_height - 16);
}

// FPS is the mean over the newest 60 or fewer intervals: 60 intervals summing to 1000 ms give 60.
// The 1 % low averages the longest ceil(n/100) intervals: with n = 300 and longest 40, 30 and 25
// ms, it is 3000 / 95, about 31.6. An empty list, or all-zero intervals, leave 0.
MetricValues metrics_values(const std::vector<double>& v) {
  MetricValues out{0, 0};
  const std::size_t n = v.size();
  if (n == 0) return out;
  std::size_t k = std::min<std::size_t>(n, 60);
  double sum = 0;
  for (std::size_t i = n - k; i < n; ++i) sum += v[i];
  if (sum > 0) out.fps = double(k) * 1000.0 / sum;
  std::size_t m = std::max<std::size_t>((n + 99) / 100, 1);
  std::vector<double> sorted = v;
  // Only the m longest intervals need ordering, so partial_sort puts them first without sorting
  // the rest.
  std::partial_sort(sorted.begin(), sorted.begin() + std::ptrdiff_t(m), sorted.end(), std::greater<double>());
  double worst = 0;
  for (std::size_t i = 0; i < m; ++i) worst += sorted[i];
  if (worst > 0) out.one_percent_low = double(m) * 1000.0 / worst;
  return out;
}

void paint_metrics_panel(SDL_Surface* s, const MetricFlags& f, const std::vector<double>& v, double speed) {
  Painter p(s);
  const int width = s->w, height = s->h;
  // The black outside the rounded box matches the black of the shape mask, which the window's
  // shape clips away.
  p.fill(0, 0, width, height, {0, 0, 0});
  p.round_box(2, 2, width - 2, height - 2, 12, {20, 27, 40}, {83, 112, 151});
  MetricValues m = metrics_values(v);
  TextStyle text{16, {235, 242, 253}, Align::Left, true, false};
  char line[96];
  // y tracks the top of the next free row. FPS takes 9..31, and each further line sits 23 pixels
  // below the one before.
  int y = 9;
  if (f.fps) {
    std::snprintf(line, sizeof line, "%s  %.1f%s", "FPS", m.fps, "");
    p.text(line, 14, 9, width - 12, 31, text);
    y = 32;
  }
  if (f.one_percent_low) {
    std::snprintf(line, sizeof line, "%s  %.1f%s", "1% low", m.one_percent_low, " FPS");
    p.text(line, 14, y, width - 12, y + 22, text);
    y += 23;
  }
  if (f.game_speed) {
    std::snprintf(line, sizeof line, "%s  %.1f%s", "Game speed", speed, "%");
    p.text(line, 14, y, width - 12, y + 22, text);
    y += 23;
  }
  if (!f.frametime_graph) return;
  p.text("Frametime (ms)", 14, y + 1, width - 12, y + 19, {16, {170, 190, 218}, Align::Left, true, false});
  // The graph fills from under its title to 10 pixels above the bottom, with grid lines at each
  // quarter of its height.
  const int left = 14, top = y + 23, right = width - 12, bottom = height - 10;
  p.fill(left, top, right, bottom, {31, 40, 56});
  for (int q = 1; q <= 3; ++q) {
    int gy = top + (bottom - top) * q / 4;
    p.fill(left, gy, right, gy + 1, {62, 74, 95});
  }
  const std::size_t n = v.size();
  // Fewer than two intervals give no segment to draw, so only the empty grid shows.
  if (n < 2) return;
  int px = 0, py = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Samples spread evenly from oldest at the left to newest at the right. 0..50 ms maps bottom
    // to top, so 25 ms lands halfway and anything above 50 ms stays on the top row.
    int x = left + int(double(right - left - 1) * double(i) / double(n - 1));
    int yy = bottom - 1 - int(std::clamp(v[i], 0.0, 50.0) * double(bottom - top - 1) / 50.0);
    if (i > 0) p.line(px, py, x, yy, 2, {89, 190, 255});
    px = x, py = yy;
  }
}

std::vector<double> metrics_intervals() {
  std::lock_guard<std::mutex> lock(g_metrics_mutex);
  std::vector<double> out;
  out.reserve(std::size_t(g_frame_interval_count));
  // The oldest slot is next minus count, wrapped; adding kRing keeps it non-negative. Count 5 with
  // next 5 gives 0; a full ring with next 7 gives 7.
  int first = (g_frame_interval_next - g_frame_interval_count + kRing) % kRing;
  for (int i = 0; i < g_frame_interval_count; ++i) out.push_back(g_frame_intervals_ms[(first + i) % kRing]);
  return out;
}

void overlay_presented(std::uint64_t now_ns) {
  overlay::presented(now_ns);
  {
    std::lock_guard<std::mutex> lock(g_metrics_mutex);
    // A first present, or a time not after the previous one, only records the time. Intervals of
    // 10 s or more are dropped rather than added to the ring.
    if (g_previous_present_ns != 0 && g_previous_present_ns < now_ns) {
      double dt = double(now_ns - g_previous_present_ns) / 1e6;
      if (dt > 0 && dt < 10'000) {
        g_frame_intervals_ms[g_frame_interval_next] = dt;
        g_frame_interval_next = (g_frame_interval_next + 1) % kRing;
        g_frame_interval_count = std::min(g_frame_interval_count + 1, kRing);
      }
    }
    g_previous_present_ns = now_ns;
  }
  // Painting is only requested when the panel is enabled and has something to show. The paint
  // itself happens on the window thread.
  if (g_metrics_enabled.load() && any(flags())) request_paint();
}

void metrics_create(void* owner) {
  // Without an owner no panel is made, and every later call finds a null window and does nothing.
  if (!owner) return;
  // A tooltip window: no frame, no task-bar entry, and left alone by the window manager.
  g_metrics_window = SDL_CreateWindow("Orbel Metrics", 0, 0, kWidth, 180,
                                     SDL_WINDOW_BORDERLESS | SDL_WINDOW_TOOLTIP | SDL_WINDOW_SKIP_TASKBAR |
                                         SDL_WINDOW_HIDDEN);
  if (!g_metrics_window) return;
  // 230 / 255 leaves the panel about 90 % opaque.
  SDL_SetWindowOpacity(g_metrics_window, 230.0f / 255.0f);
  // Set once the window exists, so other threads see a nonzero id only when there is a window to
  // send events to.
  g_metrics_window_id.store(SDL_GetWindowID(g_metrics_window));
}

void metrics_configure(bool shown, bool fps, bool one_percent_low, bool game_speed, bool frametime_graph,
                       int corner) {
  g_metrics_enabled.store(shown);
  g_metric_fps.store(fps);
  g_metric_one_percent_low.store(one_percent_low);
  g_metric_game_speed.store(game_speed);
  g_metric_frametime_graph.store(frametime_graph);
  // Clamped, so metrics_panel_origin always gets one of its four corners.
  g_metrics_position.store(std::clamp(corner, 0, 3));
}

void metrics_reposition() {
  SDL_Window* game = static_cast<SDL_Window*>(g_window.load());
  if (!g_metrics_window || !game) return;
  MetricFlags f = flags();
  // Hidden when disabled, when every metric is off, or when running headless.
  if (!g_metrics_enabled.load() || !any(f) || headless()) {
    SDL_HideWindow(g_metrics_window);
    return;
  }
  // The panel's height follows the flags, and its origin is computed against the game window's
  // position and size.
  int height = metrics_panel_height(f);
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(game, &x, &y);
  SDL_GetWindowSize(game, &w, &h);
  int px = 0, py = 0;
  metrics_panel_origin(g_metrics_position.load(), x, y, w, h, height, px, py);
  SDL_SetWindowSize(g_metrics_window, kWidth, height);
  SDL_SetWindowPosition(g_metrics_window, px, py);
  // The focus to hand back is captured only when the panel goes from hidden to shown. A later
  // reposition therefore keeps the window noted at that time.
  bool was_shown = SDL_GetWindowFlags(g_metrics_window) & SDL_WINDOW_SHOWN;
  if (!was_shown) {
    SDL_Window* focused = SDL_GetKeyboardFocus();
    // The panel itself is never recorded as the window to return focus to; the game window stands
    // in for it.
    g_focus_back = focused && focused != g_metrics_window ? focused : game;
    SDL_ShowWindow(g_metrics_window);
  }
  // The shape is rebuilt only when the height changed, since each rebuild scans every pixel of the
  // mask.
  if (g_shaped_height != height) {
    shape_window(g_metrics_window, height);
    g_shaped_height = height;
  }
  // Without a window manager, showing a window hands it the focus: give it back.
  if (!was_shown) SDL_SetWindowInputFocus(g_focus_back);
  // Painted directly, as this runs on the window thread.
  paint_window();
}

// True claims an event for the panel. Every window event of the panel is consumed: exposed ones
// repaint, and a focus it gains is handed back at once. Mouse events carrying its id are consumed
// too.
bool metrics_event(const SDL_Event& e) {
  std::uint32_t id = g_metrics_window_id.load();
  if (id == 0) return false;
  switch (e.type) {
    case SDL_WINDOWEVENT:
      if (e.window.windowID != id) return false;
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) paint_window();
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        if (g_focus_back) SDL_SetWindowInputFocus(g_focus_back);
      }
      return true;
    case SDL_MOUSEMOTION:
      return e.motion.windowID == id;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return e.button.windowID == id;
    default:
      return false;
  }
}

}  // namespace nx::plat
