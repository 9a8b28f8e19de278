// The overlay's embedded font subsets (overlay/fonts, made by scripts/make_overlay_fonts.py).
#pragma once
#include <cstddef>

namespace nx::overlay::ui {

struct FontBytes {
  const unsigned char* data;
  std::size_t size;
};

enum class EmbeddedFont { kBody, kTitle, kNotoJP, kNotoKR, kNotoSC, kNotoSans, kNotoArabic };
FontBytes embedded_font(EmbeddedFont font);

}  // namespace nx::overlay::ui
