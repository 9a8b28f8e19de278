// Saving an SDL surface as PNG, for pictures that tests check and keep.
#pragma once
#include <SDL2/SDL.h>
#include <stb_image_write.h>

#include <string>
#include <vector>

namespace nx::test {

inline bool save_surface_png(SDL_Surface* s, const std::string& path) {
  std::vector<unsigned char> rgb;
  rgb.reserve(std::size_t(s->w) * std::size_t(s->h) * 3);
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(s->pixels) +
                                                             std::ptrdiff_t(y) * s->pitch);
    for (int x = 0; x < s->w; ++x) {
      Uint8 r, g, b;
      SDL_GetRGB(row[x], s->format, &r, &g, &b);
      rgb.insert(rgb.end(), {r, g, b});
    }
  }
  return stbi_write_png(path.c_str(), s->w, s->h, 3, rgb.data(), s->w * 3) != 0;
}

}  // namespace nx::test
