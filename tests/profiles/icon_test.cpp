// Profile icons: the JPEG check, the six built-in avatars and picture import.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>

#include "services/profiles.h"
#include "tests/support/child.h"

using nx::u8;
using nx::test::TempDir;

namespace {

struct Image {
  int w = 0, h = 0;
  std::vector<u8> rgb;
  const u8* at(int x, int y) const { return &rgb[(std::size_t(y) * w + x) * 3]; }
};

Image decode(const std::vector<u8>& bytes) {
  Image img;
  int comp = 0;
  u8* p = stbi_load_from_memory(bytes.data(), int(bytes.size()), &img.w, &img.h, &comp, 3);
  if (!p) return img;
  img.rgb.assign(p, p + std::size_t(img.w) * img.h * 3);
  stbi_image_free(p);
  return img;
}

std::vector<u8> jpeg(int w, int h) {
  std::vector<u8> rgb(std::size_t(w) * h * 3, 128), out;
  stbi_write_jpg_to_func(nx::profiles::append, &out, w, h, 3, rgb.data(), 88);
  return out;
}

void expect_near(const u8* px, int r, int g, int b, const char* where) {
  EXPECT_NEAR(px[0], r, 12) << where;
  EXPECT_NEAR(px[1], g, 12) << where;
  EXPECT_NEAR(px[2], b, 12) << where;
}

}  // namespace

TEST(ProfileIcons, ValidIconAcceptsOnly256SquareJpegs) {
  std::vector<u8> good = jpeg(256, 256);
  EXPECT_TRUE(nx::profiles::valid_icon(good));
  EXPECT_FALSE(nx::profiles::valid_icon(jpeg(256, 255)));
  EXPECT_FALSE(nx::profiles::valid_icon(jpeg(512, 512)));

  std::vector<u8> png;
  std::vector<u8> rgb(256 * 256 * 3, 9);
  stbi_write_png_to_func(nx::profiles::append, &png, 256, 256, 3, rgb.data(), 256 * 3);
  EXPECT_FALSE(nx::profiles::valid_icon(png));
  EXPECT_FALSE(nx::profiles::valid_icon({0xFF, 0xD8, 0xFF, 0xD9, 0}));
  std::vector<u8> big = good;
  big.resize(200 * 1024);
  EXPECT_FALSE(nx::profiles::valid_icon(big));
}

TEST(ProfileIcons, ValidIconNeverReadsPastTheEnd) {
  // Each buffer is exactly its own size, so an overrun shows under AddressSanitizer.
  const std::vector<std::vector<u8>> cases = {
      {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF},              // nothing but fill after the start
      {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x00},        // segment longer than the data
      {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0x00},        // length below 2
      {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x06, 1, 1, 0, 1},  // frame header too short
      {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x00},        // scan before any frame header
      {0xFF, 0xD8, 0x00, 0xC0, 0x00, 0x02, 0x00},        // no marker prefix
      {0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0xFF, 0xFF},        // restart marker, then fill to the end
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto* heap = new std::vector<u8>(cases[i]);
    heap->shrink_to_fit();
    EXPECT_FALSE(nx::profiles::valid_icon(*heap)) << i;
    delete heap;
  }
  // A minimal frame header after fill bytes and a restart marker passes.
  EXPECT_TRUE(nx::profiles::valid_icon({0xFF, 0xD8, 0xFF, 0xD3, 0xFF, 0xFF, 0xC2, 0x00, 0x08, 8, 1, 0, 1, 0, 3}));
}

TEST(ProfileIcons, BuiltinIconsDecodeToTheirColours) {
  const int bg[6][3] = {{70, 135, 230}, {239, 120, 95}, {90, 180, 140},
                        {165, 112, 207}, {232, 173, 70}, {65, 180, 190}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    std::vector<u8> bytes = nx::profiles::builtin_icon(i);
    ASSERT_TRUE(nx::profiles::valid_icon(bytes));
    Image img = decode(bytes);
    ASSERT_EQ(img.w, 256);
    ASSERT_EQ(img.h, 256);
    expect_near(img.at(128, 128), 245, 245, 245, "centre");
    expect_near(img.at(2, 2), bg[i][0], bg[i][1], bg[i][2], "corner");
    expect_near(img.at(253, 253), bg[i][0], bg[i][1], bg[i][2], "far corner");
    // The shapes apart: (182, 128) lies in all three; (173, 173) only in the disc.
    expect_near(img.at(182, 128), 245, 245, 245, "all shapes");
    const u8* diag = img.at(128 + 45, 128 + 45);
    if (i % 3 == 1) expect_near(diag, 245, 245, 245, "disc");
    else expect_near(diag, bg[i][0], bg[i][1], bg[i][2], "outside diamond and plus sign");
  }
  EXPECT_TRUE(nx::profiles::builtin_icon(6).empty());
  EXPECT_TRUE(nx::profiles::builtin_icon(-1).empty());
}

TEST(ProfileIcons, ImportCropsTheMiddleSquareOfAPng) {
  TempDir dir;
  // 1000x500: red left margin, green middle 500x500 square with a blue top-left quarter,
  // yellow right margin.
  const int w = 1000, h = 500;
  std::vector<u8> rgb(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      u8* p = &rgb[(std::size_t(y) * w + x) * 3];
      if (x < 250) p[0] = 255, p[1] = 0, p[2] = 0;
      else if (x >= 750) p[0] = 255, p[1] = 255, p[2] = 0;
      else if (x < 500 && y < 250) p[0] = 0, p[1] = 0, p[2] = 255;
      else p[0] = 0, p[1] = 255, p[2] = 0;
    }
  std::string path = dir / "wide.png";
  ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3));
  std::vector<u8> icon = nx::profiles::import_icon(path);
  ASSERT_TRUE(nx::profiles::valid_icon(icon));
  Image img = decode(icon);
  ASSERT_EQ(img.w, 256);
  expect_near(img.at(2, 2), 0, 0, 255, "top-left quarter");
  expect_near(img.at(64, 64), 0, 0, 255, "top-left quarter");
  expect_near(img.at(3, 250), 0, 255, 0, "left edge, no red margin");
  expect_near(img.at(252, 128), 0, 255, 0, "right edge, no yellow margin");
  expect_near(img.at(200, 200), 0, 255, 0, "bottom right");
}

TEST(ProfileIcons, ImportRefusesOversizedAndBrokenPictures) {
  TempDir dir;
  std::vector<u8> rgb(9000 * 10 * 3, 50);
  std::string thin = dir / "thin.png";
  ASSERT_TRUE(stbi_write_png(thin.c_str(), 9000, 10, 3, rgb.data(), 9000 * 3));
  EXPECT_TRUE(nx::profiles::import_icon(thin).empty());

  std::string huge = dir / "huge.png";
  nx::test::write_file(huge, std::string(20 * 1024 * 1024, 'x'));
  EXPECT_TRUE(nx::profiles::import_icon(huge).empty());

  std::string empty = dir / "empty.png";
  nx::test::write_file(empty, "");
  EXPECT_TRUE(nx::profiles::import_icon(empty).empty());

  std::string junk = dir / "junk.png";
  nx::test::write_file(junk, "not a picture at all");
  EXPECT_TRUE(nx::profiles::import_icon(junk).empty());
  EXPECT_TRUE(nx::profiles::import_icon(dir / "missing.png").empty());

  // A small square picture is scaled up to the icon size.
  std::string small = dir / "small.jpg";
  ASSERT_TRUE(stbi_write_jpg(small.c_str(), 16, 16, 3, rgb.data(), 90));
  EXPECT_TRUE(nx::profiles::valid_icon(nx::profiles::import_icon(small)));
}
