// The Quick Settings menu: one centred window with five tabs of option rows. Every
// change goes to the settings record and to the host at once.
#include "overlay/menu.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "overlay/imgui_compat.h"
#include "overlay/menu_text.h"
#include "overlay/option_rows.h"
#include "overlay/overlay_ui.h"
#include "platform/os/file_stream.h"
#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::overlay {

// Stores `value` as the player's device; values 0 and 1 may be shared by several players, but a
// value of 2 or more is held by one player only. Any other player already holding it gets this
// player's previous value if that was 2 or more, else 1. Example: player 0 on 3 and player 1 on 4;
// giving player 0 the 4 moves player 1 to 3, a swap; had player 0 been on 1, player 1 would go to
// 1.
void assign_device(Settings& s, int player, int value) {
  if (player < 0 || player > 3) return;
  const int previous = s.player_device[player];
  s.player_device[player] = value;
  if (value < 2) return;
  for (int other = 0; other < 4; ++other)
    if (other != player && s.player_device[other] == value) s.player_device[other] = previous >= 2 ? previous : 1;
}

// Writes one action's button for pad slot 0..3 and keeps that slot's custom mask in step: bit
// `action` is set only while the value differs from the preset's default. Example: action 3 is bit
// 8, and choosing the default again clears it. Slot 0 lives in `controller`, slots 1..3 in
// `pad[slot]`; out-of-range slots or actions are ignored.
void set_binding(Settings& s, int slot, int action, int value) {
  if (slot < 0 || slot > 3 || action < 0 || action > 15) return;
  const u32 bit = 1u << action;
  const bool custom = value != default_controller_binding(u64(action), s.controller_preset);
  if (slot == 0) {
    s.controller[action] = value;
    s.controller_custom_mask = custom ? s.controller_custom_mask | bit : s.controller_custom_mask & ~bit;
  } else {
    s.pad[slot][action] = value;
    s.pad_mask[slot] = custom ? s.pad_mask[slot] | bit : s.pad_mask[slot] & ~bit;
  }
}

// Waits at most 2'000'000'000 units (2 s, by the log text) for pending file writes, then ends the
// process with status 0 whether or not they finished.
void quit_game() {
  // A guest save being written now gets to finish: a cut-off write would lose it.
  if (!plat::wait_file_writes(2'000'000'000)) log("overlay: a file write still runs after 2 s; ending anyway");
  plat::exit_process(0);
}

namespace {

// Seconds, compared with ImGui::GetTime: a second quit select within this time of the first quits.
constexpr double kQuitWindow = 4.0;

// Kept across frames and across opening and closing.
int g_shown_tab = -1;
// Page fade-and-slide progress, 0 at a tab switch and easing up to 1.
float g_page_a = 1;
// Slide direction of the page: +1 when the new tab is right of the old one, -1 when left, 0 on the
// first showing.
float g_page_dir = 0;
// The header that navigation focus landed on last frame whose tab is selected this frame through
// ImGuiTabItemFlags_SetSelected; -1 for none.
int g_follow = -1;
// The header focused with a visible cursor last frame, or -1; a Down press is only caught here
// while this is set.
int g_focused_before = -1;
// Frames left during which a newly focused header does not select its tab, so the focus move
// caused by a requested tab cannot pull the selection elsewhere.
int g_hold_follow = 0;
// Current ends of the sliding underline; -1 means not placed yet, so the first draw snaps instead
// of sliding.
float g_line_x0 = -1, g_line_x1 = -1;
// The pad slot whose bindings the controls page shows; it lives only here, not in the settings
// record.
int g_edit_slot = 0;
// The tab whose page focuses its first row when it is next drawn: a requested tab, or
// a followed header, is selected a frame later.
int g_focus_tab = -1;
// Time of the first quit select; starting at -8 keeps the row unarmed at time 0, since 0 - (-8) =
// 8 is not under 4.
double g_armed_at = -8;

// What every tab drawer needs, built once per frame by draw_menu; `capture`, when not null, holds
// the index of the key row waiting for a key.
struct Page {
  Settings& s;
  const Host& host;
  int* capture;
  int lang;
  float height;
};

// Called after every row edit has written the record.
void changed() { settings_changed(true); }

const char* desc(const Page& p, const char* english) { return translated_desc(english, p.lang); }

// Each choice row writes its new value to the record only when the row reports a change, so a
// stored value no list entry matches stays stored until the player picks one.
void video(Page& p) {
  Settings& s = p.s;
  const Labels& l = labels_for(p.lang);
  rows::begin("##video", p.height);
  rows::section(common_text(p.lang, 0));
  const char* aspects[3] = {aspect_text(p.lang, 2), "21:9", "32:9"};
  // An aspect outside 0..2 is shown and used as 0, which also picks the size list below.
  int aspect = s.aspect_ratio >= 0 && s.aspect_ratio <= 2 ? s.aspect_ratio : 0;
  if (rows::choice(aspect_text(p.lang, 0), &aspect, aspects, 3, 0, aspect_text(p.lang, 1), true)) {
    adjust_window_size_for_aspect(aspect, s.width, s.height);
    s.aspect_ratio = aspect;
    changed();
    notify(aspect_text(p.lang, 1));
  }
  // The four sizes of the aspect, and the current size when it is none of them.
  const auto& sizes = kWindowSizesByAspect[aspect];
  // Four sizes from the aspect's list, plus a fifth entry for a size not in it. Example: a stored
  // 1366 x 768 adds "1366 x 768" as entry 4 and selects it.
  char texts[5][32];
  const char* options[5];
  int count = 4, current = -1;
  for (int i = 0; i < 4; ++i) {
    std::snprintf(texts[i], sizeof texts[i], "%d x %d", sizes[i][0], sizes[i][1]);
    if (sizes[i][0] == s.width && sizes[i][1] == s.height) current = i;
  }
  if (current < 0) {
    std::snprintf(texts[4], sizeof texts[4], "%d x %d", s.width, s.height);
    current = count++;
  }
  for (int i = 0; i < count; ++i) options[i] = texts[i];
  // Size is greyed out when the host cannot resize or the game is fullscreen.
  if (!p.host.window_size_available || s.fullscreen) rows::disable_next();
  if (rows::choice(l[6], &current, options, count, 0,
                   desc(p, "Size of the game window in pixels. Not available in fullscreen."), true) &&
      current < 4) {
    s.width = sizes[current][0];
    s.height = sizes[current][1];
    changed();
  }
  if (rows::toggle(l[8], &s.fullscreen, false, desc(p, "Fill the whole screen. F11 also switches it."))) changed();
  if (!p.host.on_top_available) rows::disable_next();
  if (rows::toggle(l[9], &s.always_on_top, false,
                   desc(p, "Keep the game window above other windows. Not available on Wayland.")))
    changed();

  rows::section(common_text(p.lang, 1));
  const char* internal[10];
  for (int i = 0; i < 10; ++i) internal[i] = internal_text(p.lang, i);
  // A stored resolution not in kInternalOrder shows the first entry; with repeats the last match
  // wins.
  int preset = 0;
  for (int i = 0; i < 10; ++i)
    if (kInternalOrder[i] == s.internal_resolution) preset = i;
  if (rows::choice(l[7], &preset, internal, 10, 0,
                   desc(p, "The resolution the game renders at. Original lets the game choose (it lowers it under "
                           "load); higher is sharper and costs more GPU time. Native renders at the size the image "
                           "is shown, so nothing is stretched. Applies after restarting the game."),
                   true)) {
    s.internal_resolution = kInternalOrder[preset];
    changed();
    notify(l[17]);
  }
  static const char* const kUpscalers[2] = {"Bilinear", "FSR 1"};
  if (rows::choice(common_text(p.lang, 3), &s.upscaler, kUpscalers, 2, 1,
                   desc(p, "How the game's image is enlarged when it is smaller than the window (a lower internal "
                           "resolution, or fullscreen above 1080p). FSR 1 (AMD FidelityFX Super Resolution) keeps "
                           "edges sharp; Bilinear is a plain stretch."),
                   true))
    changed();
  // Stored as the FSR attenuation: 200 minus what the row shows.
  rows::indent(1);
  // The row shows 200 minus the stored value: a stored 25 shows 175%, the row's default. It is
  // greyed out unless the upscaler is FSR 1 (index 1).
  int sharpness = 200 - s.fsr_sharpness;
  if (s.upscaler != 1) rows::disable_next();
  if (rows::integer(common_text(p.lang, 4), &sharpness, 0, 200, 5, 175, "%d%%",
                    desc(p, "FSR 1's sharpening: higher is sharper (more contrast on edges), lower is softer."))) {
    s.fsr_sharpness = 200 - sharpness;
    changed();
  }
  rows::indent(-1);
  static const char* const kAa[2] = {"Off", "FXAA"};
  if (rows::choice(common_text(p.lang, 5), &s.antialiasing, kAa, 2, 0,
                   desc(p, "Smooths jagged edges on the final image. FXAA is quick and can soften fine detail a "
                           "little; the game's own anti-aliasing stays as it is."),
                   true))
    changed();
  static const char* const kAniso[5] = {"Game default", "2x", "4x", "8x", "16x"};
  static constexpr int kAnisoValues[5] = {0, 2, 4, 8, 16};
  // A stored anisotropy not in the table (say 3) shows "Game default" until the player picks one.
  int aniso = 0;
  for (int i = 0; i < 5; ++i)
    if (kAnisoValues[i] == s.anisotropy) aniso = i;
  if (rows::choice(common_text(p.lang, 6), &aniso, kAniso, 5, 0,
                   desc(p, "Keeps textures sharp on surfaces seen at an angle. Game default uses the game's own "
                           "setting; higher costs a little GPU time. Applies after restarting the game."),
                   true)) {
    s.anisotropy = kAnisoValues[aniso];
    changed();
    notify(anisotropy_toast(p.lang));
  }

  rows::section(common_text(p.lang, 2));
  static const char* const kVsync[4] = {"On", "Fast", "Adaptive", "Off"};
  if (rows::choice(common_text(p.lang, 7), &s.vsync, kVsync, 4, 1,
                   desc(p, "How frames reach the screen. On: waits for the display (no tearing; smooth with "
                           "FreeSync/G-Sync). Fast: the newest frame at each refresh (the default). Adaptive: waits "
                           "unless a frame is late. Off: at once (can tear)."),
                   true))
    changed();
  static const char* const kCaps[5] = {"30 fps", "60 fps", "90 fps", "120 fps", "144 fps"};
  static constexpr int kCapValues[5] = {30, 60, 90, 120, 144};
  // Any stored cap other than 30, 90, 120 or 144 shows as 60 fps; nothing is written unless the
  // row changes.
  int cap = s.frame_cap == 144 ? 4 : s.frame_cap == 120 ? 3 : s.frame_cap == 90 ? 2 : s.frame_cap == 30 ? 0 : 1;
  if (rows::choice(l[18], &cap, kCaps, 5, 1,
                   desc(p, "Maximum frame rate. 30, 60, 90, 120 and 144 FPS are available. Higher caps need a "
                           "display and PC that can sustain them; the game simulation remains at normal speed."),
                   true)) {
    s.frame_cap = kCapValues[cap];
    changed();
  }
  rows::page_note(l[17]);
  rows::end();
}

void audio(Page& p) {
  Settings& s = p.s;
  const Labels& l = labels_for(p.lang);
  rows::begin("##audio", p.height);
  rows::section(l[3]);
  // Volume runs 0..200% in steps of 5, defaulting to 100.
  if (rows::integer(l[10], &s.volume, 0, 200, 5, 100, "%d%%", desc(p, "The game's volume."))) changed();
  if (rows::toggle(l[11], &s.muted, false, desc(p, "Silence the game without changing its volume."))) changed();
  const char* modes[3] = {audio_text(p.lang, 3), audio_text(p.lang, 4), audio_text(p.lang, 5)};
  // The notice appears only when the mode crosses into or out of mode 2: 0 to 1 shows nothing, 1
  // to 2 does.
  const int old_mode = s.audio_mode;
  if (rows::choice(audio_text(p.lang, 0), &s.audio_mode, modes, 3, 0, audio_text(p.lang, 1), true)) {
    changed();
    if ((old_mode == 2) != (s.audio_mode == 2)) notify(audio_text(p.lang, 2));
  }
  rows::indent(1);
  // Stereo separation applies only in mode 0, so it is greyed out otherwise.
  if (s.audio_mode != 0) rows::disable_next();
  if (rows::integer(audio_text(p.lang, 6), &s.stereo_separation, 0, 100, 5, 100, "%d%%", audio_text(p.lang, 7)))
    changed();
  rows::indent(-1);
  rows::section(l[12]);
  const char* games[12];
  for (int i = 0; i < 12; ++i) games[i] = game_language_name(i);
  if (rows::choice(l[12], &s.game_language, games, 12, 0,
                   desc(p, "Select the game's text language. Changes apply after restarting."), true)) {
    changed();
    notify(l[13]);
  }
  rows::page_note(l[13]);
  rows::end();
}

void controls(Page& p) {
  Settings& s = p.s;
  const Labels& l = labels_for(p.lang);
  rows::begin("##controls", p.height);
  rows::section(header_text(p.lang, 1));
  if (rows::toggle(input_text(p.lang, 0), &s.keyboard_separate, false, input_text(p.lang, 1))) changed();

  std::string names[4];
  // The platform fills one name per pad; an empty name shows the pad with a fallback text instead.
  plat::controller_names(names);
  // Device entries 0..2 are texts, 3..6 are Pads 1..4; the row value is the entry's index.
  std::string devices[7] = {input_text(p.lang, 2), input_text(p.lang, 3), input_text(p.lang, 4)};
  for (int n = 0; n < 4; ++n)
    devices[3 + n] = "Pad " + std::to_string(n + 1) +
                     (names[n].empty() ? std::string(" (") + input_text(p.lang, 5) + ")" : ": " + names[n]);
  const char* device_options[7];
  for (int i = 0; i < 7; ++i) device_options[i] = devices[i].c_str();
  for (int n = 0; n < 4; ++n) {
    char label[96];
    std::snprintf(label, sizeof label, "%s %d", input_text(p.lang, 6), n + 1);
    int value = s.player_device[n];
    // The choice edits a copy; assign_device then stores it and moves any other player off an
    // exclusive device.
    if (rows::choice(label, &value, device_options, 7, 0, input_text(p.lang, 7), true)) {
      assign_device(s, n, value);
      changed();
    }
  }
  static const char* const kPads[4] = {"Pad 1", "Pad 2", "Pad 3", "Pad 4"};
  rows::choice(input_text(p.lang, 8), &g_edit_slot, kPads, 4, 0, input_text(p.lang, 9), true);
  static const char* const kPresets[2] = {"Xbox / DualSense", "A on the right"};
  if (rows::choice(l[14], &s.controller_preset, kPresets, 2, 1,
                   desc(p, "Which controller button is A. Xbox / DualSense: A at the bottom. A on the right: A on "
                           "the right, B at the bottom."),
                   true))
    changed();
  const char* icons[4] = {input_text(p.lang, 2), "A-right", "Xbox", "PlayStation"};
  if (rows::choice(input_text(p.lang, 11), &s.button_icons, icons, 4, 0, input_text(p.lang, 12), true)) {
    changed();
    notify(input_text(p.lang, 13));
  }
  if (rows::integer(common_text(p.lang, 8), &s.rumble, 0, 100, 10, 100, "%d%%",
                    desc(p, "How strongly the controller vibrates when the game asks for it. 0% turns it off.")))
    changed();

  std::string physical[16];
  static const char* const kFaces[4] = {"A / ", "B / ", "X / ", "Y / "};
  for (int i = 0; i < 4; ++i) physical[i] = std::string(kFaces[i]) + direction_text(p.lang, 4 + i);
  // Options 0..3 are the face buttons with their directions, 4..11 the kPhysical names, 12..15 the
  // four directions.
  for (int i = 0; i < 8; ++i) physical[4 + i] = kPhysical[i];
  for (int i = 0; i < 4; ++i) physical[12 + i] = direction_text(p.lang, i);
  const char* physical_options[16];
  for (int i = 0; i < 16; ++i) physical_options[i] = physical[i].c_str();
  // Actions 0..11 take names from kActions, 12..15 direction texts 0..3.
  auto action_name = [&](size_t i) { return i < 12 ? kActions[i] : direction_text(p.lang, int(i) - 12); };
  const char* bind_desc = desc(p, "The controller button for this action: left / right picks another. The layout's "
                                  "default clears the change.");
  // Clamped so a bad stored slot never indexes past the four pads.
  const int slot = std::clamp(g_edit_slot, 0, 3);
  // The rows show the actions' names; a pad row and a key row (or two actions in a
  // language) may share a name, so each keeps an ID of its own.
  char id[16];
  // Sixteen action rows; the default passed to each is the preset's own button, so picking it
  // clears the custom bit in set_binding.
  for (size_t i = 0; i < 16; ++i) {
    int value = controller_binding_for_slot(s, u64(slot), u64(i));
    const int fallback = default_controller_binding(u64(i), s.controller_preset);
    std::snprintf(id, sizeof id, "pad%zu", i);
    rows::id_next(id);
    if (rows::choice(action_name(i), &value, physical_options, 16, fallback, bind_desc, true)) {
      set_binding(s, slot, int(i), value);
      changed();
    }
  }

  rows::section(header_text(p.lang, 0));
  const char* key_desc = desc(p, "Select, then press the key for this action. Esc cancels.");
  for (size_t i = 0; i < 16; ++i) {
    // A row waits while the capture index points at it; selecting a row sets that index, and it
    // shows the waiting text until the index changes.
    const bool waiting = p.capture && *p.capture == int(i);
    // A host without a key-name function, or a name function returning null, shows an empty value.
    const char* name = p.host.key_name ? p.host.key_name(s.keyboard[i]) : "";
    std::snprintf(id, sizeof id, "key%zu", i);
    rows::id_next(id);
    if (rows::action(action_name(i), waiting ? input_text(p.lang, 10) : (name ? name : ""), key_desc, true, waiting) &&
        p.capture)
      *p.capture = int(i);
  }
  // The note depends on the button preset: 1 is "A on the right".
  rows::page_note(s.controller_preset != 1 ? l[15] : l[16]);
  rows::end();
}

void overlay_page(Page& p) {
  Settings& s = p.s;
  rows::begin("##overlay", p.height);
  if (rows::toggle(overlay_label(p.lang, 0), &s.metrics_enabled, false,
                   desc(p, "A performance panel in a corner of the screen.")))
    changed();
  // With the panel off its metric toggles and position are greyed out but keep their stored
  // values.
  const bool off = !s.metrics_enabled;
  rows::indent(1);
  struct Metric {
    const char* label;
    bool* value;
    const char* english;
  };
  const Metric metrics[4] = {
      {"FPS", &s.metric_fps, "Frames per second over the last 60 frames."},
      {overlay_label(p.lang, 2), &s.metric_one_percent_low,
       "The frame rate of the slowest 1% of the last 300 frames: it shows stutter."},
      {overlay_label(p.lang, 3), &s.metric_game_speed,
       "How fast the game runs against its own target: 100% is full speed."},
      {overlay_label(p.lang, 4), &s.metric_frametime_graph, "The time of each of the last 300 frames, 0 to 50 ms."},
  };
  for (const Metric& m : metrics) {
    if (off) rows::disable_next();
    if (rows::toggle(m.label, m.value, true, desc(p, m.english))) changed();
  }
  rows::indent(-1);
  const char* positions[4];
  for (int i = 0; i < 4; ++i) positions[i] = position_text(p.lang, i);
  if (off) rows::disable_next();
  if (rows::choice(overlay_label(p.lang, 5), &s.overlay_position, positions, 4, 0,
                   desc(p, "The corner the panel sits in."), true))
    changed();
  rows::end();
}

void system_tab(Page& p) {
  Settings& s = p.s;
  const Labels& l = labels_for(p.lang);
  rows::begin("##system", p.height);
  rows::section(l[19]);
  // A negative stored language reads English, one above the list the last language.
  const int row_lang = std::clamp(s.language, 0, kMenuLanguages - 1);
  const char* names[kMenuLanguages];
  for (int i = 0; i < kMenuLanguages; ++i) names[i] = language_name(i);
  // The row keeps its identity across languages: a new label would lose the focus.
  rows::id_next("language");
  if (rows::choice(common_text(row_lang, 11), &s.language, names, kMenuLanguages, 0,
                   translated_desc("Language of this menu.", row_lang), true))
    changed();
  // The limit runs 2..32 GB in steps of 1, defaulting to 8.
  if (rows::integer(l[20], &s.memory_limit_gb, 2, 32, 1, 8, "%d GB",
                    desc(p, "On desktop, passing this threshold asks Vulkan to release unused reusable images and "
                            "keeps the game running. Android uses it as a safety stop. It cannot free textures in "
                            "use and is not a direct GPU VRAM limit.")))
    changed();
  if (rows::toggle(l[21], &s.low_vram_profile, false,
                   desc(p, "For graphics cards with little video memory: decoded textures are kept compressed "
                           "(BC3), at a small cost in quality. Applies after restarting the game."))) {
    changed();
    notify(l[22]);
  }
  rows::section(common_text(p.lang, 9));
  const double now = ImGui::GetTime();
  // The first select arms the row for four seconds; a select while armed quits. Example: selected
  // at 10 s it arms; again at 12.5 s the game quits; at 15 s instead it just re-arms.
  const bool armed = now - g_armed_at < kQuitWindow;
  if (rows::action(common_text(p.lang, 10), armed ? quit_armed_text(p.lang) : "",
                   desc(p, "Close the game. Progress since the game last saved is lost. Select twice to confirm."),
                   true, armed)) {
    if (armed) {
      log("overlay: quit from the menu");
      quit_game();
    }
    g_armed_at = now;
  }
  rows::page_note(l[22]);
  rows::end();
}

}  // namespace

// Without a settings record or host nothing is drawn and the tab reads -1.
void draw_menu(MenuContext& context) {
  if (!context.settings || !context.host) {
    context.tab = -1;
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  const ui::Theme& t = ui::kTheme;
  const float s = ui::scale_for(context.height);
  // The page language is clamped to 0..12, so an out-of-range stored language cannot index the
  // label tables.
  Page page{*context.settings, *context.host, context.capture, std::clamp(context.settings->language, 0, 12),
            context.height};
  const Labels& l = labels_for(page.lang);

  // The window is 1500 scaled pixels wide but never over 92% of the display, and fills the height
  // but for 44 scaled pixels.
  const float width = std::min(1500 * s, 0.92f * io.DisplaySize.x);
  const float height = io.DisplaySize.y - 44 * s;
  // While the reveal eases in the window sits up to 26 scaled pixels lower and rises into place:
  // reveal 0 gives 26 * s, a finished reveal 0.
  const float rise = 26 * s * (1 - ui::smoothstep(context.reveal));
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2 + rise), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
  if (context.just_opened) ImGui::SetNextWindowFocus();
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  ImGui::Begin("##nx_menu", nullptr, flags);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();

  // The accent bar along the top edge and the title.
  list->AddRectFilled(ImVec2(origin.x + 14 * s, origin.y), ImVec2(origin.x + width - 14 * s, origin.y + 3 * s),
                      ui::fade(t.accent, 0.85f));
  // The title font is optional; without it the title uses the current font at 0.74 scale.
  if (ui::title()) ImGui::PushFont(ui::title());
  ImGui::SetWindowFontScale(0.74f);
  ImGui::PushStyleColor(ImGuiCol_Text, t.accent);
  ImGui::TextUnformatted(l[0]);
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1);
  if (ui::title()) ImGui::PopFont();

  // The close button at the right of the title row.
  const float box = 44 * s;
  // Puts the close button on the title row, its right edge at the content region's right edge.
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - box);
  // The library's own navigation frame is hidden here; the button draws its own highlight below.
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, ImVec4(0, 0, 0, 0));
  const bool close = ImGui::InvisibleButton("##close", ImVec2(box, box));
  ImGui::PopStyleColor();
  {
    // Lit when hovered, or focused with the navigation cursor showing; the highlight eases toward
    // that state, keyed by the button's ID.
    const bool lit = ImGui::IsItemHovered() || (compat::item_focused() && compat::nav_cursor_visible());
    const float e = ui::eased(compat::last_item_id(), lit ? 1.f : 0.f, 22);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    list->AddRectFilled(a, b, ui::fade(0x14FFFFFF, e), 8 * s);
    const float inset = 0.3f * box;
    const ImU32 c = ui::fade(ui::mix(t.text_muted, t.accent, e), 1);
    // The cross's stroke grows from 3.6 to 4.5 scaled pixels as it lights.
    const float thick = 1.5f * s * (2.4f + 0.6f * e);
    list->AddLine(ImVec2(a.x + inset, a.y + inset), ImVec2(b.x - inset, b.y - inset), c, thick);
    list->AddLine(ImVec2(b.x - inset, a.y + inset), ImVec2(a.x + inset, b.y - inset), c, thick);
  }
  // Closing is only reported through keep_open; a null pointer ignores the button.
  if (close && context.keep_open) *context.keep_open = false;

  const int count = menu_tab_count();
  // A requested tab outside 0..count-1 is treated as no request.
  const int request = context.tab >= 0 && context.tab < count ? context.tab : -1;
  // A new request focuses that tab's first row when its page is drawn, and holds header following
  // for four frames so the focus jump cannot select a different tab.
  if (request >= 0 && request != g_shown_tab) {
    g_focus_tab = request;
    g_hold_follow = 4;
  }
  // Down from a header: the first row of that header's tab, which may show only from
  // the next frame (a header reached by keys is selected a frame later).
  if (g_focused_before >= 0 && compat::nav_cursor_visible() && compat::down_pressed()) {
    g_focus_tab = g_focused_before == g_follow ? g_focused_before : g_shown_tab;
    compat::cancel_any_nav_move();
  }

  int selected = -1, focused_header = -1, follow = -1;
  bool rows_took_focus = false;
  ImGuiID selected_header = 0;
  ImVec2 header_min, header_max;
  const char* names[5] = {l[2], l[3], l[4], l[5], l[19]};
  // The headers hide the library's navigation frame; it is restored while the selected page draws
  // so its rows can show it, then hidden again.
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginTabBar("tabs", ImGuiTabBarFlags_NoTabListScrollingButtons | ImGuiTabBarFlags_NoTooltip)) {
    for (int k = 0; k < count; ++k) {
      char label[128];
      // The "###tab" part keeps each header's ID fixed whatever the language's label.
      std::snprintf(label, sizeof label, "  %s  ###tab%d", names[k], k);
      // A header followed last frame, or requested, is selected through the library's flag.
      const ImGuiTabItemFlags tab_flags = k == g_follow || k == request ? ImGuiTabItemFlags_SetSelected : 0;
      const bool open = ImGui::BeginTabItem(label, nullptr, tab_flags);
      const ImVec2 r0 = ImGui::GetItemRectMin(), r1 = ImGui::GetItemRectMax();
      if (open) selected_header = compat::last_item_id();
      if (compat::item_focused() && compat::nav_cursor_visible()) {
        focused_header = k;
        // Only a header newly focused this frame, not yet open and outside the hold, is followed,
        // so its tab is selected next frame.
        if (!open && k != g_focused_before && g_hold_follow == 0) follow = k;
      }
      if (!open) continue;
      selected = k;
      header_min = r0;
      header_max = r1;
      if (context.just_opened) ImGui::SetItemDefaultFocus();
      // A first showing (no tab before) neither slides nor fades; a later switch starts
      // transparent and slides from the side of the old tab.
      if (k != g_shown_tab) {
        g_page_dir = g_shown_tab < 0 ? 0.f : k > g_shown_tab ? 1.f : -1.f;
        g_page_a = g_shown_tab < 0 ? 1.f : 0.f;
        g_shown_tab = k;
      }
      g_page_a = ui::approach(g_page_a, 1, 14);
      const float ease = ui::smoothstep(g_page_a);
      ImGui::PopStyleColor();
      ImGui::Dummy(ImVec2(0, 4 * s));
      // Example: switching to a tab on the right at ease 0 offsets the page 36 scaled pixels
      // right, sliding back to 0 as ease reaches 1.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 36 * s * (1 - ease) * g_page_dir);
      ImGuiStyle& style = ImGui::GetStyle();
      const float alpha = style.Alpha;
      // Style alpha is dimmed to 15%..100% for the page only and restored after EndChild so the
      // footer and later windows are drawn at full alpha.
      style.Alpha *= 0.15f + 0.85f * ease;
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      // The page leaves 64 scaled pixels for the footer; the floor of 1 keeps the height positive,
      // since the library reads zero or less as fill the remaining space.
      ImGui::BeginChild("page", ImVec2(avail.x, std::max(avail.y - 64 * s, 1.f)), false, compat::kChildNavFlattened);
      // The first-row focus is consumed once; rows_took_focus stops the header from being
      // remembered as focused this frame.
      if (k == g_focus_tab) {
        rows::focus_first();
        g_focus_tab = -1;
        rows_took_focus = true;
      }
      switch (k) {
        case 0: video(page); break;
        case 1: audio(page); break;
        case 2: controls(page); break;
        case 3: overlay_page(page); break;
        default: system_tab(page); break;
      }
      ImGui::EndChild();
      style.Alpha = alpha;
      ImGui::PushStyleColor(ImGuiCol_NavHighlight, ImVec4(0, 0, 0, 0));
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  ImGui::PopStyleColor();
  // Up from the page lands on whichever header the library finds nearest: the selected
  // tab's own header takes the focus instead, so leaving the rows never switches tabs.
  if (focused_header >= 0 && focused_header != selected && g_focused_before < 0 && selected_header != 0) {
    compat::focus_item_at(selected_header, header_min, header_max);
    focused_header = selected;
    follow = -1;
  }

  // The selected tab's underline slides between headers.
  if (selected >= 0) {
    const float x0 = header_min.x + 6 * s, x1 = header_max.x - 6 * s;
    // The underline snaps on its first draw and on each opening, otherwise slides at rate 18.
    if (g_line_x0 < 0 || context.just_opened) {
      g_line_x0 = x0;
      g_line_x1 = x1;
    } else {
      g_line_x0 = ui::approach(g_line_x0, x0, 18);
      g_line_x1 = ui::approach(g_line_x1, x1, 18);
    }
    const float e = ui::eased(ImGui::GetID("##tabfocus"), focused_header >= 0 ? 1.f : 0.f, 18);
    // The underline thickens from 3 to 5 scaled pixels while any header holds the focus.
    const float thick = 3 * s + 2 * e * s;
    list->AddRectFilled(ImVec2(g_line_x0, header_max.y - thick), ImVec2(g_line_x1, header_max.y),
                        ui::fade(t.accent, 0.75f + 0.25f * e), thick);
  }
  // Saved for next frame's header loop, where it selects the followed tab.
  g_follow = follow;
  // A header that just gave the focus to the rows no longer holds it: the next Down
  // moves within the page.
  g_focused_before = rows_took_focus ? -1 : focused_header;
  if (g_hold_follow > 0) --g_hold_follow;
  // Reports the tab actually open this frame, or -1 when none is.
  context.tab = selected;

  // Footer: a rule and the controller hints.
  const float bottom = origin.y + height;
  // The rule sits 64 scaled pixels above the bottom, on the space the page child left free.
  list->AddLine(ImVec2(origin.x + 28 * s, bottom - 64 * s), ImVec2(origin.x + width - 28 * s, bottom - 64 * s),
                ui::fade(0x1AFFFFFF, 1));
  const int lang = page.lang;
  const ui::Hint hints[6] = {{"A", hint_label(lang, 0)}, {"B", hint_label(lang, 1)},     {"L", ""},
                             {"R", hint_label(lang, 2)}, {"– +", hint_label(lang, 3)}, {nullptr, hint_label(lang, 4)}};
  // Six hints centred on the window, 36 scaled pixels above its bottom edge.
  ui::hints(list, origin.x + width / 2, bottom - 36 * s, 30 * s, hints, 6, 1);
  ImGui::End();
}

}  // namespace nx::overlay
