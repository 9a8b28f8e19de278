// The small painter the metrics and Quick Settings windows draw with: boxes with round
// corners, ellipses, thick lines and texts over a 32-bit SDL surface.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>
#include <string>

#include "platform/os/panels/window_fonts.h"

namespace nx::plat {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

enum class Align { Left, Centre, Right };

struct TextStyle {
  int size = 15;             // character height in pixels
  Rgb colour{255, 255, 255};
  Align align = Align::Centre;
  bool semibold = false;
  bool wrap = false;         // word-wrapped from the top, else one line, vertically centred
};

class Painter {
 public:
  // `surface` must be 32 bits a pixel; `cjk` is the face Han characters prefer.
  explicit Painter(SDL_Surface* surface, WindowFont cjk = WindowFont::SimplifiedChinese);

  // Right and bottom edges are exclusive, as for the windows' rectangles.
  void fill(int l, int t, int r, int b, Rgb colour);
  // A box whose corners are arcs of an n x n ellipse, filled and outlined 1 pixel wide.
  void round_box(int l, int t, int r, int b, int n, Rgb fill, Rgb border);
  // A filled ellipse inside the box.
  void ellipse(int l, int t, int r, int b, Rgb fill);
  // A line `width` pixels thick from (x0, y0) to (x1, y1).
  void line(int x0, int y0, int x1, int y1, int width, Rgb colour);
  // A small filled triangle pointing up or down, centred in the box (list marks).
  void triangle(int l, int t, int r, int b, int size, bool up, Rgb colour);
  // `text` (UTF-8) in the box, cut with an ellipsis when one line does not fit.
  void text(const std::string& text, int l, int t, int r, int b, const TextStyle& style);

  Rgb at(int x, int y) const;

 private:
  void span(int y, int x0, int x1, Rgb colour);
  SDL_Surface* s_;
  WindowFont cjk_;
};

// Every character of `text` has a glyph in the face the painter draws it with.
bool text_covered(const std::string& text, WindowFont cjk);
// Drops the cached fonts and rendered texts (for tests and benchmarks).
void painter_forget_texts();

}  // namespace nx::plat
