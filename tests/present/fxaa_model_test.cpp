// FXAA against a CPU model of the same algorithm on hard edges: a diagonal, where the
// edge direction is tilted, and one-pixel lines, where it is steep and the clamp on
// how far the outer taps reach decides the colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "nvn/device/nvn_fxaa.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_image.h"
#include "tests/support/present_fixture.h"

namespace nx::test {
namespace {

constexpr u32 kW = 64, kH = 48;

// Left half: a hard diagonal between dark blue and light orange. Right half: grey with
// a one-pixel white row and a one-pixel black column.
void edges(u32 x, u32 y, u8* rgba) {
  static const u8 dark[3] = {20, 30, 120}, light[3] = {250, 200, 60}, grey[3] = {128, 128, 128};
  const u8* c = grey;
  if (x < kW / 2) c = x > y ? light : dark;
  else if (y == 24) c = light;
  else if (x == 44) c = dark;
  rgba[0] = c[0];
  rgba[1] = c[1];
  rgba[2] = c[2];
  rgba[3] = 255;
}

struct Rgb {
  float r, g, b;
};
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(float k, Rgb a) { return {k * a.r, k * a.g, k * a.b}; }
float luma(Rgb c) { return c.r * 0.299f + c.g * 0.587f + c.b * 0.114f; }

Rgb texel(s64 x, s64 y) {
  u8 c[4];
  edges(u32(std::clamp<s64>(x, 0, kW - 1)), u32(std::clamp<s64>(y, 0, kH - 1)), c);
  return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
}

// Bilinear filtering with clamp to edge at normalized (u, v).
Rgb tap(float u, float v) {
  const float x = u * kW - 0.5f, y = v * kH - 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  const float ax = x - fx, ay = y - fy;
  const s64 ix = s64(fx), iy = s64(fy);
  return (1 - ay) * ((1 - ax) * texel(ix, iy) + ax * texel(ix + 1, iy)) +
         ay * ((1 - ax) * texel(ix, iy + 1) + ax * texel(ix + 1, iy + 1));
}

// One output pixel: the edge direction from the diagonal neighbours, scaled so its
// shorter side is about one texel and clamped to 8 texels; the blend of the four taps
// along it unless its luma leaves the local range, else the two inner taps.
Rgb fxaa(u32 px, u32 py) {
  const float tx = 1.0f / kW, ty = 1.0f / kH;
  const float u = (px + 0.5f) * tx, v = (py + 0.5f) * ty;
  const Rgb centre = tap(u, v);
  const float nw = luma(tap(u - tx, v - ty)), ne = luma(tap(u + tx, v - ty));
  const float sw = luma(tap(u - tx, v + ty)), se = luma(tap(u + tx, v + ty));
  const float m = luma(centre);
  const float lo = std::min({m, nw, ne, sw, se}), hi = std::max({m, nw, ne, sw, se});
  float dx = -((nw + ne) - (sw + se)), dy = (nw + sw) - (ne + se);
  const float reduce = std::max((nw + ne + sw + se) / 32.0f, 1.0f / 128.0f);
  const float scale = 1.0f / (std::min(std::abs(dx), std::abs(dy)) + reduce);
  dx = std::clamp(dx * scale, -8.0f, 8.0f) * tx;
  dy = std::clamp(dy * scale, -8.0f, 8.0f) * ty;
  const Rgb inner = 0.5f * (tap(u - dx / 6, v - dy / 6) + tap(u + dx / 6, v + dy / 6));
  const Rgb outer = 0.5f * inner + 0.25f * (tap(u - dx / 2, v - dy / 2) + tap(u + dx / 2, v + dy / 2));
  const float l = luma(outer);
  return l < lo || l > hi ? inner : outer;
}

TEST(FxaaModel, EdgesMatchAModelOfTheAlgorithm) {
  constexpr u64 kHandle = 0x7400;
  std::string why;
  if (!start_display(640, 360, why)) GTEST_SKIP() << why;
  make_picture(kHandle, kW, kH, edges);
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  nvn::GpuImage* source = nvn::image_of(kHandle);
  ASSERT_NE(source, nullptr);
  VkCommandBuffer cb = begin_work();
  nvn::GpuImage* out = nvn::fxaa_record(cb, *source);
  end_work();
  ASSERT_NE(out, nullptr) << run_log();
  const Picture shot = read_image(*out);
  ASSERT_EQ(shot.width, kW);
  ASSERT_EQ(shot.height, kH);

  // Stated tolerance: 3 levels of 255 (the device filters with fewer weight bits).
  Picture model = shot;
  u64 over = 0, changed = 0;
  int worst = 0;
  std::string first;
  for (u32 y = 0; y < kH; ++y)
    for (u32 x = 0; x < kW; ++x) {
      const Rgb c = fxaa(x, y);
      const float want[3] = {c.r, c.g, c.b};
      u8 given[4];
      edges(x, y, given);
      u8* m = &model.rgb[(u64(y) * kW + x) * 3];
      bool off = false;
      for (int i = 0; i < 3; ++i) {
        m[i] = u8(std::lround(std::clamp(want[i], 0.0f, 1.0f) * 255));
        const int d = std::abs(int(shot.at(x, y)[i]) - int(m[i]));
        worst = std::max(worst, d);
        off |= d > 3;
        changed += m[i] != given[i] ? 1 : 0;
      }
      if (off && first.empty())
        first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(shot.at(x, y)[0]) + " " +
                std::to_string(shot.at(x, y)[1]) + " " + std::to_string(shot.at(x, y)[2]) + ", model " +
                std::to_string(m[0]) + " " + std::to_string(m[1]) + " " + std::to_string(m[2]);
      over += off;
    }
  if (over) {
    save_png(shot, "fxaa_device");
    save_png(model, "fxaa_model");
  }
  EXPECT_EQ(over, 0u) << "worst difference " << worst << "; first at " << first;
  // The fixture has edges for the filter to work on.
  EXPECT_GT(changed, 100u);
}

}  // namespace
}  // namespace nx::test
