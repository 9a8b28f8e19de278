// The text a Dear ImGui frame really drew, read back from its draw lists: every glyph
// quad is matched by its atlas coordinates to the code point it shows, and glyphs drawn
// one after another on one line in one colour make a run. What a label argument held
// does not matter here, only what reached the screen.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace nx::overlay::test {

// One piece of text drawn in one go: its glyphs' bounds and colour.
struct DrawnRun {
  std::string text;
  ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
  ImU32 col = 0;
  bool cut = false;  // some of it lies outside its clip rectangle
  ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

inline void append_utf8(std::string& out, unsigned c) {
  char buf[5] = {};
  ImTextCharToUtf8(buf, c);
  out += buf;
}

// The glyphs of every font in the atlas by their top-left atlas coordinates: made once
// the atlas holds every glyph, and again after it is rebuilt.
class DrawnText {
 public:
  DrawnText() {
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
      for (const ImFontGlyph& g : font->Glyphs)
        if (g.Visible) glyphs_.emplace(key(g.U0, g.V0), Entry{&g, font});
  }

  // The runs of `list`, in drawing order.
  std::vector<DrawnRun> runs(const ImDrawList& list) const {
    std::vector<DrawnRun> out;
    bool open = false;
    float last_line = 0, last_right = 0, last_size = 0;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback) continue;
      const unsigned end = cmd.IdxOffset + cmd.ElemCount;
      auto vtx = [&](unsigned i) -> const ImDrawVert& {
        return list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(i)])];
      };
      for (unsigned i = cmd.IdxOffset; i + 2 < end;) {
        const Entry* e = i + 5 < end ? find(vtx(i).uv) : nullptr;
        const bool quad = e && vtx(i + 2).uv.x == e->glyph->U1 && vtx(i + 2).uv.y == e->glyph->V1 &&
                          list.IdxBuffer[int(i + 3)] == list.IdxBuffer[int(i)] &&
                          list.IdxBuffer[int(i + 4)] == list.IdxBuffer[int(i + 2)];
        if (!quad) {
          open = false;  // another shape between two glyphs ends a run
          i += 3;
          continue;
        }
        const ImVec2 a = vtx(i).pos, c = vtx(i + 2).pos;
        const ImU32 col = vtx(i).col;
        i += 6;
        const ImVec4& clip = cmd.ClipRect;
        // A glyph's quad has a pixel of padding round its ink.
        const bool inside = a.x + 1 >= clip.x && c.x - 1 <= clip.z && a.y + 1 >= clip.y && c.y - 1 <= clip.w;
        const ImFontGlyph& g = *e->glyph;
        const float scale = g.Y1 > g.Y0 ? (c.y - a.y) / (g.Y1 - g.Y0) : 1;
        const float size = e->font->FontSize * scale, line = a.y - g.Y0 * scale;
        const bool joins = open && col == out.back().col && std::fabs(line - last_line) < 0.3f * size &&
                           a.x >= last_right - 0.5f * size && a.x - last_right < 0.8f * std::max(size, last_size);
        if (!joins) {
          out.emplace_back();
          out.back().col = col;
        }
        DrawnRun& r = out.back();
        append_utf8(r.text, g.Codepoint);
        r.cut = r.cut || !inside;
        r.min = ImVec2(std::min(r.min.x, a.x), std::min(r.min.y, a.y));
        r.max = ImVec2(std::max(r.max.x, c.x), std::max(r.max.y, c.y));
        open = true;
        last_line = line;
        last_right = c.x;
        last_size = size;
      }
      open = false;
    }
    return out;
  }

 private:
  struct Entry {
    const ImFontGlyph* glyph;
    const ImFont* font;
  };
  static std::uint64_t key(float u, float v) {
    std::uint32_t a, b;
    std::memcpy(&a, &u, 4);
    std::memcpy(&b, &v, 4);
    return std::uint64_t(a) << 32 | b;
  }
  const Entry* find(ImVec2 uv) const {
    auto it = glyphs_.find(key(uv.x, uv.y));
    return it == glyphs_.end() ? nullptr : &it->second;
  }
  std::unordered_map<std::uint64_t, Entry> glyphs_;
};

// The active window whose name holds `part` (a child's name is its parent's, "/", its
// own), or null.
inline ImGuiWindow* drawn_window(const char* part) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && std::strstr(w->Name, part)) return w;
  return nullptr;
}

// `text` as glyphs show it: without the characters `font` draws nothing for (blanks,
// line breaks), so that it compares with what the draw lists hold.
inline std::string drawn_form(const char* text, const ImFont* font) {
  std::string out;
  for (const char* at = text; *at;) {
    unsigned c = 0;
    at += ImTextCharFromUtf8(&c, at, nullptr);
    if (c == 0) break;
    const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(c));
    if (c <= ' ' || (g && !g->Visible)) continue;
    append_utf8(out, c);
  }
  return out;
}

}  // namespace nx::overlay::test
