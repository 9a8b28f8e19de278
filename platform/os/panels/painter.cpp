// The windows' painter. Shapes are drawn span by span straight into the surface; texts
// go through SDL2_ttf (FreeType and HarfBuzz) and are kept rendered, since the windows
// repaint the same few texts over and over.
#include "platform/os/panels/painter.h"

#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace nx::plat {

namespace {

// One opened font per face and point size.
struct FontKey {
  WindowFont font;
  int size;
  auto operator<=>(const FontKey&) const = default;
};

// Every input that changes the rendered pixels. A difference in any field renders and caches the
// text anew.
struct TextKey {
  std::string text;
  WindowFont cjk;
  int size;
  std::uint32_t colour;
  bool semibold, wrap;
  int width;  // the box width: it decides cuts and line breaks
  auto operator<=>(const TextKey&) const = default;
};

// When the cache holds this many texts, text() frees all of them and starts over instead of
// evicting one at a time.
constexpr std::size_t kMaxCachedTexts = 4096;

// Guards g_fonts, g_texts and font opening. text() and text_covered hold it around every call that
// may open a font.
std::mutex g_text_mutex;
// Fonts are never closed. A null entry records a font that failed to open, so it is not tried
// again.
std::map<FontKey, TTF_Font*> g_fonts;
std::map<TextKey, SDL_Surface*> g_texts;

// TTF_Init runs once, on the first miss. The font reads the face's data from memory, and the RW
// stream is freed with it. Sizes below 1 become 1. The Arabic face is set right to left with the
// Arabic script for shaping.
TTF_Font* open_font(WindowFont face, int size) {
  auto it = g_fonts.find({face, size});
  if (it != g_fonts.end()) return it->second;
  static const bool ready = TTF_Init() == 0;
  TTF_Font* f = nullptr;
  FontData d = window_font(face);
  if (ready && d.data) f = TTF_OpenFontRW(SDL_RWFromConstMem(d.data, int(d.size)), 1, std::max(size, 1));
  if (f && face == WindowFont::Arabic) {
    TTF_SetFontDirection(f, TTF_DIRECTION_RTL);
    TTF_SetFontScriptName(f, "Arab");
  }
  g_fonts[{face, size}] = f;
  return f;
}

std::vector<std::uint32_t> code_points(const std::string& s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length (0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4); any other
    // byte stands alone as its own value. C3 A9 gives 0x03 << 6 | 0x29 = 0xE9. A sequence cut off
    // at the end uses the bytes that are there.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    std::uint32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
    for (int k = 1; k < len && i + std::size_t(k) < s.size(); ++k) cp = cp << 6 | (s[i + std::size_t(k)] & 0x3F);
    out.push_back(cp);
    i += std::size_t(len);
  }
  return out;
}

// Encodes code points [from, to) back to UTF-8 with the standard 1- to 4-byte forms.
std::string utf8(const std::vector<std::uint32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    std::uint32_t c = cps[i];
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F)), out += char(0x80 | (c >> 6 & 0x3F)),
          out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Arabic blocks and Arabic presentation forms, which send a line through the right-to-left path.
bool arabic(std::uint32_t c) {
  return (c >= 0x600 && c <= 0x6FF) || (c >= 0x750 && c <= 0x77F) || (c >= 0xFB50 && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}
// Hangul letters and syllables, which pick the Korean face.
bool hangul(std::uint32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF);
}
// Hiragana and katakana, which pick the Japanese face.
bool kana(std::uint32_t c) { return c >= 0x3040 && c <= 0x30FF; }
// CJK punctuation, ideographs, compatibility ideographs and full-width forms. Texts with these but
// no Hangul or kana search the CJK faces for full coverage.
bool han(std::uint32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// The face for a text without Arabic: the first of the CJK faces that has every
// character, Han characters preferring `cjk`.
WindowFont face_for(const std::vector<std::uint32_t>& cps, WindowFont cjk, bool semibold, int size) {
  // Hangul wins over kana, and kana over Han. A text with none of them uses the Latin face of the
  // requested weight.
  bool k = false, j = false, h = false;
  for (std::uint32_t c : cps) k |= hangul(c), j |= kana(c), h |= han(c);
  if (k) return WindowFont::Korean;
  if (j) return WindowFont::Japanese;
  if (!h) return semibold ? WindowFont::SemiBold : WindowFont::Regular;
  // Each candidate font is opened if needed. The first one that provides every code point of the
  // text is chosen, and cjk is the fallback when none covers all.
  for (WindowFont f : {cjk, WindowFont::SimplifiedChinese, WindowFont::TraditionalChinese, WindowFont::Japanese}) {
    TTF_Font* font = open_font(f, size);
    if (font && std::all_of(cps.begin(), cps.end(), [&](std::uint32_t c) { return TTF_GlyphIsProvided32(font, c); }))
      return f;
  }
  return cjk;
}

// One run in one face, converted to ARGB8888 so the painter can blit and join it. Null for empty
// text, a missing font or a failed render.
SDL_Surface* render_run(const std::string& text, WindowFont face, int size, SDL_Color colour) {
  TTF_Font* f = open_font(face, size);
  if (!f || text.empty()) return nullptr;
  SDL_Surface* s = TTF_RenderUTF8_Blended(f, text.c_str(), colour);
  if (!s) return nullptr;
  SDL_Surface* out = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(s);
  return out;
}

// Side by side, left to right, on a transparent surface.
SDL_Surface* join(std::vector<SDL_Surface*>& parts) {
  // Width is the sum of the parts and height the tallest part, with each part centred vertically.
  // Every part is freed and the vector emptied, so the caller owns only the result, at least 1 x
  // 1.
  int w = 0, h = 0;
  for (SDL_Surface* p : parts)
    if (p) w += p->w, h = std::max(h, p->h);
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, std::max(w, 1), std::max(h, 1), 32, SDL_PIXELFORMAT_ARGB8888);
  int x = 0;
  for (SDL_Surface* p : parts) {
    if (!p) continue;
    // With no blending, each part's pixels, alpha included, are copied unchanged onto the new
    // surface.
    SDL_SetSurfaceBlendMode(p, SDL_BLENDMODE_NONE);
    SDL_Rect to{x, (h - p->h) / 2, p->w, p->h};
    if (out) SDL_BlitSurface(p, nullptr, out, &to);
    x += p->w;
    SDL_FreeSurface(p);
  }
  parts.clear();
  return out;
}

// One line. Arabic text reads right to left: its Arabic and Latin runs are laid out in
// reverse order, each shaped in its own face.
SDL_Surface* render_line(const std::vector<std::uint32_t>& cps, const TextKey& k, SDL_Color colour) {
  // A line without Arabic renders in one face. Otherwise the code points are split into
  // Arabic-face runs and Latin runs, and the runs are drawn in reverse order, left to right.
  bool rtl = std::any_of(cps.begin(), cps.end(), arabic);
  if (!rtl) return render_run(utf8(cps, 0, cps.size()), face_for(cps, k.cjk, k.semibold, k.size), k.size, colour);
  TTF_Font* arabic_face = open_font(WindowFont::Arabic, k.size);
  std::vector<std::pair<bool, std::vector<std::uint32_t>>> runs;  // (arabic, text)
  for (std::uint32_t c : cps) {
    // ASCII letters, and anything the Arabic face lacks, count as Latin. Characters the Arabic
    // face has outside the Arabic ranges, such as ASCII digits, are neutral and join whatever run
    // is open.
    bool latin = (c < 0x80 && std::isalpha(int(c))) || !arabic_face || !TTF_GlyphIsProvided32(arabic_face, c);
    bool neutral = !latin && !arabic(c);
    // A run starts only when a non-neutral character changes class, so a leading neutral starts an
    // Arabic-face run.
    if (runs.empty() || (!neutral && runs.back().first == latin)) runs.push_back({!latin, {}});
    runs.back().second.push_back(c);
  }
  std::vector<SDL_Surface*> parts;
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    auto run = it->second;
    // A Latin run's trailing spaces separate it from the run after it, which stands to
    // its left in a right-to-left line.
    if (!it->first)
      while (!run.empty() && run.back() == ' ') run.pop_back(), run.insert(run.begin(), ' ');
    // Arabic runs use the Arabic face; Latin runs use the Latin face of the requested weight.
    WindowFont face = it->first ? WindowFont::Arabic : (k.semibold ? WindowFont::SemiBold : WindowFont::Regular);
    parts.push_back(render_run(utf8(run, 0, run.size()), face, k.size, colour));
  }
  return join(parts);
}

// Measures by rendering and freeing the line. Cutting and wrapping call it once per candidate, and
// nothing is cached.
int line_width(const std::vector<std::uint32_t>& cps, const TextKey& k) {
  SDL_Surface* s = render_line(cps, k, {0, 0, 0, 255});
  int w = s ? s->w : 0;
  SDL_FreeSurface(s);
  return w;
}

SDL_Surface* render_text(const TextKey& k) {
  // The colour is packed as 0xRRGGBB, fully opaque.
  SDL_Color colour{Uint8(k.colour >> 16), Uint8(k.colour >> 8), Uint8(k.colour), 255};
  std::vector<std::uint32_t> cps = code_points(k.text);
  if (!k.wrap) {
    SDL_Surface* s = render_line(cps, k, colour);
    // A line that fits, or an empty text, is returned as rendered.
    if (!s || s->w <= k.width || cps.empty()) return s;
    SDL_FreeSurface(s);
    // Cut with an ellipsis: the longest head that fits with it.
    std::size_t lo = 0, hi = cps.size();
    // Binary search on how many code points to keep, with lo the best count so far. mid rounds up
    // so every step shrinks the range. If even the ellipsis alone is too wide, lo ends at 0 and
    // text() clips it.
    while (lo < hi) {
      std::size_t mid = (lo + hi + 1) / 2;
      std::vector<std::uint32_t> head(cps.begin(), cps.begin() + std::ptrdiff_t(mid));
      head.push_back(0x2026);
      if (line_width(head, k) <= k.width)
        lo = mid;
      else
        hi = mid - 1;
    }
    std::vector<std::uint32_t> head(cps.begin(), cps.begin() + std::ptrdiff_t(lo));
    head.push_back(0x2026);
    return render_line(head, k, colour);
  }
  // Word-wrapped: greedy lines at spaces, stacked from the top.
  std::vector<SDL_Surface*> lines;
  std::size_t start = 0;
  // Greedy wrapping: each pass extends the line to the next space. The first word is always taken,
  // even when too wide. For "aa bb cc" with room for "aa bb", the first line is "aa bb" and the
  // next starts at "cc".
  while (start < cps.size()) {
    std::size_t end = start, fit = start;
    while (end < cps.size()) {
      std::size_t next = end + 1;
      while (next < cps.size() && cps[next] != ' ') ++next;
      if (fit != start && line_width({cps.begin() + std::ptrdiff_t(start), cps.begin() + std::ptrdiff_t(next)}, k) >
                              k.width)
        break;
      fit = end = next;
    }
    lines.push_back(render_line({cps.begin() + std::ptrdiff_t(start), cps.begin() + std::ptrdiff_t(fit)}, k, colour));
    start = fit;
    while (start < cps.size() && cps[start] == ' ') ++start;
  }
  // Line spacing comes from the Latin face of the text's weight, or from the point size when that
  // face cannot be opened, whatever face each line used.
  TTF_Font* f = open_font(k.semibold ? WindowFont::SemiBold : WindowFont::Regular, k.size);
  int skip = f ? TTF_FontLineSkip(f) : k.size;
  int w = 1;
  for (SDL_Surface* l : lines)
    if (l) w = std::max(w, l->w);
  // As wide as the widest line and one line skip per line, at least 1 x 1.
  SDL_Surface* out =
      SDL_CreateRGBSurfaceWithFormat(0, w, std::max(1, skip * int(lines.size())), 32, SDL_PIXELFORMAT_ARGB8888);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i]) continue;
    SDL_SetSurfaceBlendMode(lines[i], SDL_BLENDMODE_NONE);
    SDL_Rect to{0, int(i) * skip, lines[i]->w, lines[i]->h};
    if (out) SDL_BlitSurface(lines[i], nullptr, out, &to);
    SDL_FreeSurface(lines[i]);
  }
  return out;
}

}  // namespace

// Checks at size 14 whether the face the text would use has every glyph. Right-to-left texts may
// also take glyphs from the Latin face. False when either font cannot be opened.
bool text_covered(const std::string& text, WindowFont cjk) {
  std::lock_guard<std::mutex> lock(g_text_mutex);
  std::vector<std::uint32_t> cps = code_points(text);
  const int size = 14;
  bool rtl = std::any_of(cps.begin(), cps.end(), arabic);
  TTF_Font* face = open_font(rtl ? WindowFont::Arabic : face_for(cps, cjk, false, size), size);
  TTF_Font* latin = open_font(WindowFont::Regular, size);
  if (!face || !latin) return false;
  for (std::uint32_t c : cps) {
    // Arabic texts draw what the Arabic face lacks in the Latin one.
    if (!TTF_GlyphIsProvided32(face, c) && !(rtl && TTF_GlyphIsProvided32(latin, c))) return false;
  }
  return true;
}

// Frees every cached render; opened fonts are kept.
void painter_forget_texts() {
  std::lock_guard<std::mutex> lock(g_text_mutex);
  for (auto& [k, s] : g_texts) SDL_FreeSurface(s);
  g_texts.clear();
}

Painter::Painter(SDL_Surface* surface, WindowFont cjk) : s_(surface), cjk_(cjk) {}

// Fills [x0, x1) of row y, clipped to the surface, writing 32-bit pixels. The colour is mapped
// through the surface's format.
void Painter::span(int y, int x0, int x1, Rgb colour) {
  if (!s_ || y < 0 || y >= s_->h) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, s_->w);
  if (x0 >= x1) return;
  std::uint32_t c = SDL_MapRGB(s_->format, colour.r, colour.g, colour.b);
  auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s_->pixels) + std::ptrdiff_t(y) * s_->pitch);
  std::fill(row + x0, row + x1, c);
}

// Right and bottom edges are exclusive.
void Painter::fill(int l, int t, int r, int b, Rgb colour) {
  for (int y = t; y < b; ++y) span(y, l, r, colour);
}

namespace {
// The inset of row y from the box's sides for corner ellipses of w x h.
int corner_inset(int y, int t, int b, int w, int h) {
  // Rows in the top band use an ellipse centred ry below t, rows in the bottom band one ry above
  // b, and middle rows have no inset. Each row is sampled at its centre: with n = 12, t = 0, row 0
  // gives dy = -0.917, dx = 2.40, inset 4.
  double ry = h / 2.0, rx = w / 2.0;
  if (ry <= 0 || rx <= 0) return 0;
  double centre;
  if (y + 0.5 < t + ry)
    centre = t + ry;
  else if (y + 0.5 > b - ry)
    centre = b - ry;
  else
    return 0;
  double dy = (y + 0.5 - centre) / ry;
  double dx = rx * std::sqrt(std::max(0.0, 1.0 - dy * dy));
  return int(std::lround(rx - dx));
}
}  // namespace

// n is capped by the box's width and height. Rows outside the box report inset -1, which marks a
// whole row as uncovered.
void Painter::round_box(int l, int t, int r, int b, int n, Rgb fill_colour, Rgb border) {
  if (r <= l || b <= t) return;
  n = std::min({n, r - l, b - t});
  auto inset = [&](int y) { return y < t || y >= b ? -1 : corner_inset(y, t, b, n, n); };
  for (int y = t; y < b; ++y) {
    int in = inset(y), above = inset(y - 1), below = inset(y + 1);
    int x0 = l + in, x1 = r - in;
    span(y, x0, x1, fill_colour);
    // Outline: the row's ends, and whatever the rows above or below do not cover.
    span(y, x0, x0 + 1, border);
    span(y, x1 - 1, x1, border);
    auto uncovered = [&](int other) {
      if (other < 0) return span(y, x0, x1, border);
      if (other > in) {
        span(y, x0, l + other, border);
        span(y, r - other, x1, border);
      }
    };
    uncovered(above);
    uncovered(below);
  }
}

// The corner ellipse here spans the whole box, so every row takes its inset from it.
void Painter::ellipse(int l, int t, int r, int b, Rgb fill_colour) {
  for (int y = t; y < b; ++y) {
    int in = corner_inset(y, t, b, r - l, b - t);
    span(y, l + in, r - in, fill_colour);
  }
}

// Bresenham stepping, with a width x width square stamped at each point. Width 2 gives lo = 1, hi
// = 1: pixels x0 - 1 and x0.
void Painter::line(int x0, int y0, int x1, int y1, int width, Rgb colour) {
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
  int lo = width / 2, hi = width - lo;
  for (;;) {
    for (int y = y0 - lo; y < y0 + hi; ++y) span(y, x0 - lo, x0 + hi, colour);
    if (x0 == x1 && y0 == y1) break;
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// half = size / 3, at least 2. Rows 1, 3, 5 ... pixels wide are centred on the box. Size 12 gives
// four rows, widths 1 to 7, from cy - 2 down when up.
void Painter::triangle(int l, int t, int r, int b, int size, bool up, Rgb colour) {
  int half = std::max(size / 3, 2);
  int cx = (l + r) / 2, cy = (t + b) / 2;
  for (int i = 0; i < half; ++i) {
    int y = up ? cy - half / 2 + i : cy + half / 2 - i;
    span(y, cx - i, cx + i + 1, colour);
  }
}

void Painter::text(const std::string& text, int l, int t, int r, int b, const TextStyle& style) {
  if (!s_ || text.empty() || r <= l) return;
  TextKey key{text,       cjk_, style.size, std::uint32_t(style.colour.r << 16 | style.colour.g << 8 | style.colour.b),
              style.semibold, style.wrap, r - l};
  SDL_Surface* rendered;
  {
    std::lock_guard<std::mutex> lock(g_text_mutex);
    // A null render is cached too, so a text that failed is not rendered again. The blend mode is
    // set once, when the text is cached.
    auto it = g_texts.find(key);
    if (it == g_texts.end()) {
      if (g_texts.size() >= kMaxCachedTexts) {
        for (auto& [k, s] : g_texts) SDL_FreeSurface(s);
        g_texts.clear();
      }
      it = g_texts.emplace(key, render_text(key)).first;
      if (it->second) SDL_SetSurfaceBlendMode(it->second, SDL_BLENDMODE_BLEND);
    }
    rendered = it->second;
  }
  if (!rendered) return;
  int x = style.align == Align::Left    ? l
          : style.align == Align::Right ? r - rendered->w
                                        : l + (r - l - rendered->w) / 2;
  // Wrapped text starts at the top of the box; a single line is centred vertically.
  int y = style.wrap ? t : t + (b - t - rendered->h) / 2;
  // Drawing is clipped to the box, which also hides the overflow of a too-wide single word. The
  // surface's previous clip is restored afterwards.
  SDL_Rect clip{l, t, r - l, b - t};
  SDL_Rect old;
  SDL_GetClipRect(s_, &old);
  SDL_SetClipRect(s_, &clip);
  SDL_Rect to{x, y, rendered->w, rendered->h};
  SDL_BlitSurface(rendered, nullptr, s_, &to);
  SDL_SetClipRect(s_, &old);
}

// Reads a pixel back through the surface's format; anything outside the surface reads as black.
// shape_window reads its mask this way.
Rgb Painter::at(int x, int y) const {
  if (!s_ || x < 0 || y < 0 || x >= s_->w || y >= s_->h) return {0, 0, 0};
  auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(s_->pixels) +
                                                     std::ptrdiff_t(y) * s_->pitch);
  Rgb c{};
  SDL_GetRGB(row[x], s_->format, &c.r, &c.g, &c.b);
  return c;
}

}  // namespace nx::plat
