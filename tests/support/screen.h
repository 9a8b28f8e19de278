// Pictures for tests that look at what reached the screen: a private Xvfb display whose
// screen is written to a file, frame dumps of the data folder, pixel comparison and PNG
// copies of what failed.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::test {

struct Picture {
  u32 width = 0, height = 0;
  std::vector<u8> rgb;  // 3 bytes a pixel, rows top to bottom
  const u8* at(u32 x, u32 y) const { return &rgb[(u64(y) * width + x) * 3]; }
};

// Starts Xvfb with one w x h screen written under the test's data folder and points
// DISPLAY at it; the game window is made w x h. False (with the reason) when Xvfb
// cannot run here.
bool start_display(u32 w, u32 h, std::string& why);
// The screen as Xvfb shows it now.
bool read_screen(Picture& out);
// A frame dump of the data folder ("frames/%05llu.ppm"); 0: the latest below 1000.
bool read_dump(u64 number, Picture& out);
// Writes the picture as PNG beside the run's log, for a look at what went wrong.
void save_png(const Picture& p, const std::string& name);

// Pixels of `p` over [x0, x1) x [y0, y1) that differ from `expect(x, y)` by more than
// `tolerance` in any channel; the first few are described in `detail`.
template <class F>
u64 count_off(const Picture& p, u32 x0, u32 y0, u32 x1, u32 y1, F expect, int tolerance, std::string& detail) {
  u64 off = 0;
  for (u32 y = y0; y < y1; ++y)
    for (u32 x = x0; x < x1; ++x) {
      const u8* got = p.at(x, y);
      const u8* want = expect(x, y);
      bool bad = false;
      for (int c = 0; c < 3; ++c) bad = bad || std::abs(int(got[c]) - int(want[c])) > tolerance;
      if (bad && off++ < 4)
        detail += "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(got[0]) + " " +
                  std::to_string(got[1]) + " " + std::to_string(got[2]) + " want " + std::to_string(want[0]) + " " +
                  std::to_string(want[1]) + " " + std::to_string(want[2]) + "; ";
    }
  return off;
}

}  // namespace nx::test
