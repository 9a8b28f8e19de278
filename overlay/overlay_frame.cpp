// One overlay frame: inputs into Dear ImGui, then the launcher screen, the preparation
// screen, the metrics panel, the menu and the toasts.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "overlay/imgui_compat.h"
#include "overlay/imgui_memory.h"
#include "overlay/menu.h"
#include "overlay/metrics_panel.h"
#include "overlay/option_rows.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_ui.h"
#include "overlay/overlay_vk.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::overlay {

namespace {

constexpr u64 kButtonB = 1ull << 1;

// Events held back for a later frame, oldest first.
std::vector<Event> g_held;

// Replays the queued events; true when a key was captured for a binding. Keys reach the
// library a frame at a time, so a row activated by an earlier key or click of this batch
// starts its key capture only when that has been drawn: a key that the capture or Esc
// would take waits until the library has seen the keys and clicks before it. Typed
// characters do not hold keys back: after a flood of typing every key would wait a
// frame behind each character.
bool replay(std::vector<Event> events, bool open) {
  if (!g_held.empty()) {
    events.insert(events.begin(), g_held.begin(), g_held.end());
    g_held.clear();
  }
  bool captured = false;
  int& capture = capture_slot();
  for (const Event& e : events) {
    if (!g_held.empty() || (e.type == Event::kKey && compat::presses_waiting() > 0)) {
      if (g_held.size() < size_t(kMaxEvents)) g_held.push_back(e);
      continue;
    }
    switch (e.type) {
      case Event::kKey: {
        const int vk = e.code > 0 ? e.code : compat::virtual_key_of(e.key);
        if (capture >= 0 && capture < 16) {
          // A release still reaches the library: the key that started the wait would
          // stay held there.
          if (!e.down) {
            if (vk > 0) compat::queue_key(vk, false);
            break;
          }
          // An unnamed scancode has no code to bind: the wait goes on.
          if (e.key != kKeyEscape && e.code == 0) break;
          if (e.key != kKeyEscape) {
            live_settings().keyboard[capture] = e.code;
            captured = true;
          }
          capture = -1;
          break;
        }
        if (e.key == kKeyEscape && e.down && open && !compat::any_popup_open()) {
          close_menu("Esc");
          break;
        }
        if (vk > 0) compat::queue_key(vk, e.down);
        break;
      }
      case Event::kMouseMove: compat::queue_mouse_move(e.x, e.y); break;
      case Event::kMouseButton: compat::queue_mouse_button(e.code, e.down); break;
      case Event::kMouseWheel: compat::queue_wheel(e.y); break;
      case Event::kText: compat::queue_char(e.character); break;
      default: break;
    }
  }
  return captured;
}

}  // namespace

void ensure_context(bool on_demand) {
  if (!ImGui::GetCurrentContext()) {
    IMGUI_CHECKVERSION();
    use_overlay_allocator();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendPlatformName = "nx_overlay";
    compat::setup_io();
    ui::load_fonts(!on_demand);
  } else if (!on_demand && !ui::every_glyph_loaded()) {
    ui::load_fonts(true);
  }
  // 1.86 checks for a built atlas at every frame start; the texture is uploaded later,
  // in the first recorded frame.
  if (!on_demand) ui::build_fonts();
}

ImDrawData* build_frame(u32 width, u32 height) {
  static u64 last_ns = 0;
  static u64 previous_pad = 0;
  static bool was_open = false;
  static bool was_taking = false;
  static float reveal = 0;
  ImGuiIO& io = ImGui::GetIO();
  const u64 now = plat::monotonic_ns();
  // Cut to 0.1 s, under the UI library's d-pad repeat delay (0.198 s): on a slow frame a
  // press held two frames would otherwise move twice.
  io.DeltaTime = last_ns == 0 || now <= last_ns ? 1.f / 60 : std::min(float(double(now - last_ns) / 1e9), 0.1f);
  last_ns = now;
  io.DisplaySize = ImVec2(float(width), float(height));
  io.FontGlobalScale = ui::font_scale(float(height));
  ui::apply_style(float(height));

  // A key capture ends with the menu, however it closed: reopened, the menu would
  // otherwise bind the first key pressed to move in it.
  static u64 closes = 0;
  bool closed_since = false;
  const auto let_go = [] {
    compat::release_all();
    g_held.clear();
  };
  if (const u64 now_closed = close_count(); now_closed != closes) {
    closes = now_closed;
    capture_slot() = -1;
    closed_since = true;
    // And what was held down or held back before the close, as below when a frame sees
    // the menu closed.
    if (!screen_hook()) let_go();
  }
  std::vector<Event> events;
  take_frame_inputs(events);
  if (replay(events, is_open())) settings_changed(true);

  const PadSample pad = pad_sample();
  if (is_open() && (pad.buttons & kButtonB) && !(previous_pad & kButtonB) && capture_slot() < 0 &&
      !ImGui::IsAnyItemActive() && !compat::any_popup_open())
    close_menu("B");
  previous_pad = pad.buttons;

  const bool taking = is_open() || screen_hook();
  // Releases are no longer queued once the overlay stops taking input: held keys and
  // buttons would stay held.
  if (was_taking && !taking) let_go();
  was_taking = taking;
  if (taking)
    compat::set_pad(pad.buttons, pad.lx, pad.ly);
  else
    compat::set_pad(0, 0, 0);
  compat::apply_queued();

  // What this frame draws is fixed here, before the atlas is made ready for it: the
  // menu and the launcher's screen show every language and names from outside, so they
  // need every glyph; the preparation screen and the metrics draw ASCII alone, and the
  // notices need what their characters need. A menu opened or a screen set after this
  // point is drawn from the next frame.
  const bool open = is_open();
  const Screen screen = screen_hook();
  ui::take_notices();
  if (!ui::every_glyph_loaded() && (open || screen)) ui::load_fonts(true);
  ui::build_fonts();
  if (!ui::every_glyph_loaded() && !ui::notices_have_glyphs()) {
    ui::load_fonts(true);
    ui::build_fonts();
  }

  count_input_frame();
  ImGui::NewFrame();

  const bool just_opened = open && !was_open;
  was_open = open;
  if (just_opened) reveal = std::max(reveal, 0.04f);
  reveal = ui::approach(reveal, open ? 1.f : 0.f, open ? 18.f : 26.f);
  set_fading(reveal > 0 && !open);

  const float h = float(height);
  if (screen) screen(float(width), h);
  const bool preparing = progress_wanted();
  if (preparing) draw_progress(h);
  if (live_settings().metrics_enabled && !screen && !preparing) draw_metrics(h);

  if (open || reveal > 0) {
    const float a = ui::smoothstep(reveal);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize,
                                                  IM_COL32(0x04, 0x02, 0x0A, int(a * 120)));
    ImGuiStyle& style = ImGui::GetStyle();
    const float alpha = style.Alpha;
    style.Alpha *= a;
    bool keep_open = open;
    MenuContext context;
    context.settings = &live_settings();
    const Host host = host_copy();
    context.host = &host;
    context.capture = &capture_slot();
    context.tab = open ? take_tab_request() : -1;
    context.keep_open = &keep_open;
    context.scale = std::clamp(h / 720.f, 0.75f, 4.f);
    context.just_opened = just_opened;
    context.height = h;
    context.reveal = reveal;
    draw_menu(context);
    style.Alpha = alpha;
    if (open && context.tab >= 0) {
      if (context.tab != shown_tab()) log("overlay: tab %d", context.tab);
      set_shown_tab(context.tab);
    }
    // The focused row, as the tab above: where a walk through the rows went, for a look
    // at what keys did.
    static int logged_row = -1, logged_tab = -1;
    const int row = open ? rows::focused_index() : -1;
    // Closed and opened again between two frames (two quick toggles, a slow frame), the
    // menu keeps its focus; it says again where, after its "menu opened".
    if (row >= 0 && (row != logged_row || shown_tab() != logged_tab || closed_since)) log("overlay: row %d", row);
    logged_row = row;
    logged_tab = shown_tab();
    if (open && !keep_open) close_menu("menu");
    // A row taken while the menu fades out starts no key capture.
    if (!is_open()) capture_slot() = -1;
  }
  ui::draw_notices(h);
  ImGui::Render();
  return ImGui::GetDrawData();
}

}  // namespace nx::overlay
