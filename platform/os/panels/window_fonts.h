// The fonts the metrics and Quick Settings windows draw with, embedded in the program.
#pragma once
#include <cstddef>

namespace nx::plat {

enum class WindowFont { Regular, SemiBold, Japanese, Korean, SimplifiedChinese, TraditionalChinese, Arabic, Count };

struct FontData {
  const unsigned char* data;
  std::size_t size;
};

FontData window_font(WindowFont font);

}  // namespace nx::plat
