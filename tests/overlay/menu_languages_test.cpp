// Every Quick Settings tab in every menu language, read back from what the frame drew:
// the title, the tab headers and the footer hints, then row by row the focused row's
// label and value, the description beside it, the section titles and the page note,
// each against that language's own table entry. The rows keep IDs of their own, and no
// ID ever shows.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <set>
#include <string>
#include <vector>

#include "overlay/menu.h"
#include "overlay/menu_text.h"
#include "overlay/option_rows.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_ui.h"
#include "tests/overlay/drawn_text.h"
#include "tests/overlay/menu_driver.h"

namespace nx::overlay {
namespace {

constexpr int kVkDown = 0x28;
constexpr float kHeight = 720;

void ignore(const Settings&, bool) {}

// Row labels and section titles are upper-cased: ASCII and the Latin-1 letters
// U+00E0..U+00FE but U+00F7.
std::string upper(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 'a' && c <= 'z') {
      out[i] = char(c - 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      const unsigned char n = static_cast<unsigned char>(out[i + 1]);
      if (n >= 0xA0 && n <= 0xBE && n != 0xB7) out[i + 1] = char(n - 0x20);
      ++i;
    }
  }
  return out;
}

// What one row should show; `value` only where it is checked.
struct RowText {
  std::string label, value, desc;
  bool has_value = true;
};

struct PageText {
  std::vector<RowText> rows;
  std::set<std::string> sections;
  std::string note;
};

// The pages of the menu as the tables give them, for a record with the defaults, a
// window of 1280 x 720 and the language.
PageText page_text(int tab, int lang) {
  const Labels& l = labels_for(lang);
  const auto off = [&](bool on) { return std::string(rows::toggle_texts::values[lang][on ? 1 : 0]); };
  const auto d = [&](const char* english) { return std::string(translated_desc(english, lang)); };
  PageText p;
  switch (tab) {
    case 0:
      p.sections = {common_text(lang, 0), common_text(lang, 1), common_text(lang, 2)};
      p.rows = {
          {aspect_text(lang, 0), aspect_text(lang, 2), aspect_text(lang, 1)},
          {l[6], "1280 x 720", d("Size of the game window in pixels. Not available in fullscreen.")},
          {l[8], off(false), d("Fill the whole screen. F11 also switches it.")},
          {l[9], off(false), d("Keep the game window above other windows. Not available on Wayland.")},
          {l[7], internal_text(lang, 0),
           d("The resolution the game renders at. Original lets the game choose (it lowers it under load); higher "
             "is sharper and costs more GPU time. Native renders at the size the image is shown, so nothing is "
             "stretched. Applies after restarting the game.")},
          {common_text(lang, 3), "FSR 1",
           d("How the game's image is enlarged when it is smaller than the window (a lower internal resolution, or "
             "fullscreen above 1080p). FSR 1 (AMD FidelityFX Super Resolution) keeps edges sharp; Bilinear is a "
             "plain stretch.")},
          {common_text(lang, 4), "175%",
           d("FSR 1's sharpening: higher is sharper (more contrast on edges), lower is softer.")},
          {common_text(lang, 5), "Off",
           d("Smooths jagged edges on the final image. FXAA is quick and can soften fine detail a little; the "
             "game's own anti-aliasing stays as it is.")},
          {common_text(lang, 6), "Game default",
           d("Keeps textures sharp on surfaces seen at an angle. Game default uses the game's own setting; higher "
             "costs a little GPU time. Applies after restarting the game.")},
          {common_text(lang, 7), "Fast",
           d("How frames reach the screen. On: waits for the display (no tearing; smooth with FreeSync/G-Sync). "
             "Fast: the newest frame at each refresh (the default). Adaptive: waits unless a frame is late. Off: "
             "at once (can tear).")},
          {l[18], "60 fps",
           d("Maximum frame rate. 30, 60, 90, 120 and 144 FPS are available. Higher caps need a display and PC "
             "that can sustain them; the game simulation remains at normal speed.")},
      };
      p.note = l[17];
      break;
    case 1:
      p.sections = {l[3], l[12]};
      p.rows = {
          {l[10], "100%", d("The game's volume.")},
          {l[11], off(false), d("Silence the game without changing its volume.")},
          {audio_text(lang, 0), audio_text(lang, 3), audio_text(lang, 1)},
          {audio_text(lang, 6), "100%", audio_text(lang, 7)},
          {l[12], game_language_name(0), d("Select the game's text language. Changes apply after restarting.")},
      };
      p.note = l[13];
      break;
    case 2: {
      p.sections = {header_text(lang, 1), header_text(lang, 0)};
      p.rows.push_back({input_text(lang, 0), off(false), input_text(lang, 1)});
      for (int n = 1; n <= 4; ++n)
        p.rows.push_back({std::string(input_text(lang, 6)) + " " + std::to_string(n), input_text(lang, 2),
                          input_text(lang, 7)});
      p.rows.push_back({input_text(lang, 8), "Pad 1", input_text(lang, 9)});
      p.rows.push_back({l[14], "Xbox / DualSense",
                        d("Which controller button is A. Xbox / DualSense: A at the bottom. A on the right: A on the "
                          "right, B at the bottom.")});
      p.rows.push_back({input_text(lang, 11), input_text(lang, 2), input_text(lang, 12)});
      p.rows.push_back({common_text(lang, 8), "100%",
                        d("How strongly the controller vibrates when the game asks for it. 0% turns it off.")});
      // The physical inputs by value, and the actions' names.
      std::string physical[16];
      const char* faces[4] = {"A / ", "B / ", "X / ", "Y / "};
      for (int i = 0; i < 4; ++i) physical[i] = std::string(faces[i]) + direction_text(lang, 4 + i);
      const char* shoulders[8] = {"LB / L1", "RB / R1", "LT / L2", "RT / R2", "Start / +", "Back / -", "L3 / LS", "R3 / RS"};
      for (int i = 0; i < 8; ++i) physical[4 + i] = shoulders[i];
      for (int i = 0; i < 4; ++i) physical[12 + i] = direction_text(lang, i);
      const char* actions[12] = {"A", "B", "X", "Y", "L", "R", "ZL", "ZR", "Plus", "Minus", "L Stick", "R Stick"};
      const auto action = [&](int i) { return std::string(i < 12 ? actions[i] : direction_text(lang, i - 12)); };
      for (int i = 0; i < 16; ++i)
        p.rows.push_back({action(i), physical[default_controller_binding(u64(i), 0)],
                          d("The controller button for this action: left / right picks another. The layout's default "
                            "clears the change.")});
      // No key names without the host's: the keys' values are not looked at.
      for (int i = 0; i < 16; ++i)
        p.rows.push_back({action(i), "", d("Select, then press the key for this action. Esc cancels."), false});
      p.note = l[15];  // the layout "Xbox / DualSense"
      break;
    }
    case 3:
      p.rows = {
          {overlay_label(lang, 0), off(false), d("A performance panel in a corner of the screen.")},
          {"FPS", off(true), d("Frames per second over the last 60 frames.")},
          {overlay_label(lang, 2), off(true),
           d("The frame rate of the slowest 1% of the last 300 frames: it shows stutter.")},
          {overlay_label(lang, 3), off(true), d("How fast the game runs against its own target: 100% is full speed.")},
          {overlay_label(lang, 4), off(true), d("The time of each of the last 300 frames, 0 to 50 ms.")},
          {overlay_label(lang, 5), position_text(lang, 0), d("The corner the panel sits in.")},
      };
      break;
    default:
      p.sections = {l[19], common_text(lang, 9)};
      p.rows = {
          {common_text(lang, 11), language_name(lang), d("Language of this menu.")},
          {l[20], "8 GB",
           d("On desktop, passing this threshold asks Vulkan to release unused reusable images and keeps the game "
             "running. Android uses it as a safety stop. It cannot free textures in use and is not a direct GPU "
             "VRAM limit.")},
          {l[21], off(false),
           d("For graphics cards with little video memory: decoded textures are kept compressed (BC3), at a small "
             "cost in quality. Applies after restarting the game.")},
          {common_text(lang, 10), "",
           d("Close the game. Progress since the game last saved is lost. Select twice to confirm."), false},
      };
      p.note = l[22];
      break;
  }
  for (RowText& r : p.rows) r.label = upper(r.label);
  std::set<std::string> sections;
  for (const std::string& s : p.sections) sections.insert(upper(s));
  p.sections = sections;
  return p;
}

// Whether `drawn` shows `want`: whole, or cut to its room with "..." after a head of it.
bool shows(const std::string& drawn, const std::string& want) {
  if (drawn == want) return true;
  const size_t n = drawn.size();
  return n > 3 && drawn.compare(n - 3, 3, "...") == 0 && want.compare(0, n - 3, drawn, 0, n - 3) == 0;
}

bool rgb_is(ImU32 a, ImU32 b) { return (a & 0x00FFFFFFu) == (b & 0x00FFFFFFu); }

struct Reader {
  test::DrawnText glyphs;
  int lang = 0;
  std::string faults;
  std::set<std::string> ids_shown;

  std::string form(const std::string& text) const { return test::drawn_form(text.c_str(), ui::body()); }
  void fault(const std::string& what, const std::string& drawn, const std::string& want) {
    faults += what + ": drew \"" + drawn + "\", the table says \"" + want + "\"\n";
  }
  std::vector<test::DrawnRun> runs(ImGuiWindow* w) {
    std::vector<test::DrawnRun> out = w ? glyphs.runs(*w->DrawList) : std::vector<test::DrawnRun>();
    for (const test::DrawnRun& r : out)
      if (r.text.find("##") != std::string::npos) ids_shown.insert(r.text);
    return out;
  }

  // The title and tab headers above the page, and the footer's hints below it.
  void frame_texts() {
    ImGuiWindow* menu = test::drawn_window("##nx_menu");
    ImGuiWindow* page = test::drawn_window("##nx_menu/page_");
    if (!menu || !page) {
      faults += "no menu window or page drawn\n";
      return;
    }
    const Labels& l = labels_for(lang);
    std::string title;
    std::vector<std::string> headers, footer;
    for (const test::DrawnRun& r : runs(menu)) {
      if (r.max.y <= page->Pos.y)
        (rgb_is(r.col, ui::kTheme.accent) ? title : headers.emplace_back()) += r.text;
      else if (r.min.y >= page->Pos.y + page->Size.y)
        footer.push_back(r.text);
    }
    if (title != form(l[0])) fault("title", title, form(l[0]));
    const std::vector<std::string> want_headers = {form(l[2]), form(l[3]), form(l[4]), form(l[5]), form(l[19])};
    if (headers != want_headers)
      for (size_t i = 0; i < std::max(headers.size(), want_headers.size()); ++i)
        fault("tab header " + std::to_string(i), i < headers.size() ? headers[i] : "",
              i < want_headers.size() ? want_headers[i] : "");
    const std::vector<std::string> want_footer = {"A", form(hint_label(lang, 0)), "B", form(hint_label(lang, 1)),
                                                  "L", "R", form(hint_label(lang, 2)), form("– +"),
                                                  form(hint_label(lang, 3)), form(hint_label(lang, 4))};
    std::string got_footer, want_all;
    for (const std::string& s : footer) got_footer += "[" + s + "]";
    for (const std::string& s : want_footer) want_all += "[" + s + "]";
    if (got_footer != want_all) fault("footer", got_footer, want_all);
  }

  // The focused row: its label (the leftmost text in it) and its value (the rightmost,
  // right of the middle); the description panel's text and note; the section titles.
  void row(const std::string& where, const RowText& want, const std::string& want_note,
           std::set<std::string>& sections) {
    ImGuiWindow* list = test::drawn_window("/##rows_");
    ImGuiWindow* nav = GImGui->NavWindow;
    if (!list || !nav) {
      faults += where + ": no row list or no focused row\n";
      return;
    }
    const ImRect box = ImGui::WindowRectRelToAbs(nav, nav->NavRectRel[0]);
    const float middle = (box.Min.x + box.Max.x) / 2;
    const test::DrawnRun *label = nullptr, *value = nullptr;
    std::vector<test::DrawnRun> in_list = runs(list);
    for (const test::DrawnRun& r : in_list) {
      if (rgb_is(r.col, ui::kTheme.accent2)) {
        if (!r.cut) sections.insert(r.text);
        continue;
      }
      const ImVec2 c = r.centre();
      if (c.y < box.Min.y || c.y > box.Max.y) continue;
      if (!label || r.min.x < label->min.x) label = &r;
      if (r.min.x > middle && (!value || r.max.x > value->max.x)) value = &r;
    }
    const std::string got_label = label ? label->text : "", got_value = value ? value->text : "";
    if ((label && label->cut) || (value && value->cut)) faults += where + ": the focused row is cut\n";
    if (!shows(got_label, form(want.label))) fault(where + " label", got_label, form(want.label));
    if (want.has_value && !shows(got_value, form(want.value))) fault(where + " value", got_value, form(want.value));
    std::string desc, note;
    for (const test::DrawnRun& r : runs(test::drawn_window("/##desc_")))
      (rgb_is(r.col, ui::kTheme.accent) ? note : desc) += r.text;
    if (desc != form(want.desc)) fault(where + " description", desc, form(want.desc));
    if (note != form(want_note)) fault(where + " note", note, form(want_note));
  }
};

// The menu at the overlay's own font scale and style for a 720-line window, as the
// presenter's frame draws it.
TEST(QuickSettingsLanguages, EveryTabDrawsItsLanguagesOwnTexts) {
  ensure_context();
  ImGuiIO& io = ImGui::GetIO();
  const float scale_before = io.FontGlobalScale;
  io.FontGlobalScale = ui::font_scale(kHeight);
  ui::apply_style(kHeight);
  Reader reader;
  for (int lang = 0; lang < kMenuLanguages; ++lang) {
    Settings given;
    given.width = 1280;
    given.height = 720;
    given.language = lang;
    test::MenuDriver m(given, ignore, true, true);
    reader.lang = lang;
    for (int tab = 0; tab < menu_tab_count(); ++tab) {
      reader.faults.clear();
      reader.ids_shown.clear();
      m.focus(tab, 0);
      // The page slides in: read it where it comes to rest.
      for (int i = 0; i < 240; ++i) {
        const ImGuiWindow* before = test::drawn_window("/##rows_");
        const float x = before ? before->Pos.x : -1;
        m.frame();
        const ImGuiWindow* now = test::drawn_window("/##rows_");
        if (now && now->Pos.x == x) break;
      }
      reader.frame_texts();
      const PageText want = page_text(tab, lang);
      std::set<std::string> sections;
      std::set<ImGuiID> ids;
      for (size_t r = 0; r < want.rows.size(); ++r) {
        if (r > 0) m.tap(kVkDown);
        ids.insert(GImGui->NavId);
        reader.row("row " + std::to_string(r), want.rows[r], want.note, sections);
      }
      const ImGuiID last = GImGui->NavId;
      m.tap(kVkDown);
      EXPECT_EQ(GImGui->NavId, last) << "language " << lang << " tab " << tab << ": more rows than the table's";
      EXPECT_EQ(ids.size(), want.rows.size()) << "language " << lang << " tab " << tab << ": rows share an ID";
      std::set<std::string> want_sections;
      for (const std::string& s : want.sections) want_sections.insert(reader.form(s));
      EXPECT_EQ(sections, want_sections) << "language " << lang << " tab " << tab;
      EXPECT_EQ(reader.ids_shown, std::set<std::string>()) << "language " << lang << " tab " << tab;
      EXPECT_EQ(reader.faults, "") << "language " << lang << " (" << language_name(lang) << ") tab " << tab;
    }
  }
  io.FontGlobalScale = scale_before;
}

}  // namespace
}  // namespace nx::overlay
