// The sdk's NVN format table: 208 entries of 48 bytes indexed by NVN format; bytes 8
// and 9 hold the block width and height in texels, byte 16 the bytes per block.
#include <string>

#include "tests/gamelib/lib/guest.h"

namespace {

std::string format_table() {
  std::string t(208 * 48, '\0');
  auto set = [&](unsigned f, unsigned bw, unsigned bh, unsigned bytes) {
    t[f * 48 + 8] = char(bw);
    t[f * 48 + 9] = char(bh);
    t[f * 48 + 16] = char(bytes);
  };
  // Uncompressed texture formats 1..64: bytes per texel.
  const unsigned char texel[65] = {0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 4, 4, 4, 2, 2, 2, 2, 4, 4, 4, 4, 4,
                                   8, 8, 8, 3, 3, 3, 3, 6, 6, 6, 6, 6, 12, 12, 12, 4, 4, 4, 4, 8, 8,
                                   8, 8, 8, 16, 16, 16, 1, 2, 4, 4, 4, 8, 4, 4, 2, 2, 2, 2, 4, 4, 4, 4};
  for (unsigned f = 1; f <= 64; ++f) set(f, 1, 1, texel[f]);
  for (unsigned f = 65; f <= 80; ++f) {
    bool half = f == 65 || f == 66 || f == 69 || f == 70 || f == 73 || f == 74;  // BC1, BC4
    set(f, 4, 4, half ? 8 : 16);
  }
  const unsigned char astc[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5},  {8, 6},
                                     {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
  for (unsigned k = 0; k < 14; ++k) {
    set(121 + k, astc[k][0], astc[k][1], 16);
    set(135 + k, astc[k][0], astc[k][1], 16);
    t[(135 + k) * 48 + 18] = 1;  // sRGB
  }
  const unsigned char bgr[8] = {2, 2, 2, 2, 4, 4, 4, 4};
  for (unsigned k = 0; k < 8; ++k) set(149 + k, 1, 1, bgr[k]);
  set(0, 1, 1, 0);
  for (unsigned f = 0; f < 208; ++f) t[f * 48 + 19] = 1;
  t[1 * 48 + 10] = 8;  // component bits of R8 and RGBA8
  t[37 * 48 + 10] = 8;
  t[37 * 48 + 11] = 8;
  return t;
}

}  // namespace

GUEST_DATA(guest::kSdk, "sdk_format_table", format_table(), true);
