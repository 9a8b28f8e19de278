// The shader-preparation splash, read back from the X server: background, texts, bar
// track and the done part of the bar (NX_IMGUI_MENU=0: the overlay is off).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
#include <zlib.h>

#include "overlay/overlay.h"
#include "platform/os/window/game_window.h"
#include "platform/os/window/window_native.h"
#include "platform/os/window/window_size.h"
#include "tests/support/picture_dir.h"

namespace nx::plat {
namespace {

// The defaulted == compares r, g and b in turn; the checks below depend on exact colour matches.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The window's pixels, or an empty picture when X refuses.
struct Picture {
  int w = 0, h = 0;
  std::vector<Rgb> px;
  // Pixels are stored row-major with no bounds check, so callers compare w and h against the
  // expected size before reading.
  Rgb at(int x, int y) const { return px[std::size_t(y) * w + x]; }
};

// grab opens a display connection of its own and returns an empty Picture if the connection, the
// attributes or the image fails.
Picture grab(unsigned long window) {
  Picture p;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return p;
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, Window(window), &a)) {
    if (XImage* img = XGetImage(d, Window(window), 0, 0, a.width, a.height, AllPlanes, ZPixmap)) {
      p.w = a.width;
      p.h = a.height;
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
          // Red is read from bits 16–23, green from 8–15 and blue from 0–7, which assumes a 24-bit
          // TrueColor pixel layout.
          unsigned long v = XGetPixel(img, x, y);
          p.px.push_back({int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
        }
      XDestroyImage(img);
    }
  }
  XCloseDisplay(d);
  return p;
}

// A failing run keeps the picture in a folder of its own.
void save_png(const Picture& p, const char* path) {
  // Each PNG row begins with filter byte 0, meaning no filter, followed by that row's RGB triples.
  std::vector<unsigned char> raw;
  for (int y = 0; y < p.h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < p.w; ++x) {
      Rgb c = p.at(x, y);
      raw.insert(raw.end(), {(unsigned char)c.r, (unsigned char)c.g, (unsigned char)c.b});
    }
  }
  // compressBound gives the worst-case output size, and compress lowers n to the real length
  // before the buffer is trimmed.
  uLongf n = compressBound(raw.size());
  std::vector<unsigned char> z(n);
  compress(z.data(), &n, raw.data(), raw.size());
  z.resize(n);
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  auto be = [](std::uint32_t v) {
    return std::vector<unsigned char>{(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8),
                                      (unsigned char)v};
  };
  auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    auto len = be(std::uint32_t(data.size()));
    // The CRC covers the chunk type and its data but not the length field, as PNG requires.
    auto crc = be(std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
    std::fwrite(len.data(), 1, 4, f);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fwrite(crc.data(), 1, 4, f);
  };
  std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
  std::vector<unsigned char> ihdr = be(std::uint32_t(p.w));
  auto hh = be(std::uint32_t(p.h));
  ihdr.insert(ihdr.end(), hh.begin(), hh.end());
  // These bytes are bit depth 8 and colour type 2 (RGB), then compression, filter and interlace
  // method 0.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", {});
  std::fclose(f);
}

TEST(WindowSplash, ShowsTheProgressWhileTheOverlayIsOff) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set";
  if (overlay::enabled()) GTEST_SKIP() << "runs in the entry with NX_IMGUI_MENU=0";
  void* w = create_window();
  ASSERT_NE(w, nullptr);
  NativeWindow native{};
  ASSERT_TRUE(native_window(w, native));
  unsigned cw = 0, ch = 0;
  window_size(cw, ch);
  // The margin is an eighth of the width but never less than 32. For example, a width of 1280
  // gives a margin of 160 and a bar of 960.
  const int margin = std::max(int(cw) / 8, 32), mid = int(ch) / 2;
  const int bar = int(cw) - 2 * margin;
  const Rgb background{17, 22, 32}, track{49, 59, 74}, done{54, 139, 235};

  struct Step {
    std::uint64_t done, total;
    int done_width;
  } steps[] = {{3, 4, bar * 3 / 4}, {0, 0, 0}, {9, 4, bar}};
  for (const Step& s : steps) {
    shader_compile_progress(s.done, s.total, true);
    Picture p;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto painted = [&] {
      p = grab(native.window);
      if (p.w != int(cw) || p.h != int(ch)) return false;
      // The last done pixel and the first track pixel are sampled on row mid + 36. Each check is
      // skipped when the bar is empty or full, because that pixel does not exist then.
      bool done_ok = s.done_width == 0 || p.at(margin + s.done_width - 1, mid + 36) == done;
      bool rest_ok = s.done_width == bar || p.at(margin + s.done_width, mid + 36) == track;
      // The two texts: some pixels of each in its own colour, inside its own band.
      auto has = [&](Rgb c, int top, int bottom) {
        for (int y = top; y < bottom; ++y)
          for (int x = margin; x < int(cw) - margin; ++x)
            if (p.at(x, y) == c) return true;
        return false;
      };
      bool texts = has({245, 247, 250}, mid - 62, mid - 25) && has({188, 198, 214}, mid - 15, mid + 15) &&
                   !has({245, 247, 250}, mid - 15, mid + 15);
      // The corner, the pixel just left of the bar, and rows mid + 29 and mid + 43 must all be
      // background. Those two rows bound the bar's height.
      return texts && p.at(2, 2) == background && p.at(margin - 1, mid + 36) == background && done_ok && rest_ok &&
             p.at(margin, mid + 29) == background && p.at(margin, mid + 43) == background;
    };
    bool ok = false;
    // Painting happens asynchronously, so the check polls every 10 ms for up to 60 s. p keeps the
    // last grab so a failure can save it.
    while (!(ok = painted()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ok) {
      nx::test::PictureDir pictures;
      save_png(p, (pictures / "window_splash_failed.png").c_str());
      FAIL() << s.done << " / " << s.total << ": see " << pictures.path();
    }
  }
}

}  // namespace
}  // namespace nx::plat
