// Profile icons: the check of what may be handed to the game (a 256x256 JPEG of at most
// 128 KiB), the six built-in avatars and the conversion of a user's picture.
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/os/plat.h"
#include "services/profiles.h"

namespace nx::profiles {

namespace {

constexpr int kJpegQuality = 88;
// Pictures larger than this on disk are refused before decoding.
constexpr std::int64_t kMaxPictureBytes = 16 * 1024 * 1024;
constexpr int kMaxPictureSide = 8192;
// The pixel cap binds before the side limit. For example, 8192x3900 (about 31.9 million pixels)
// passes, but 8192x4000 does not.
constexpr std::uint64_t kMaxPicturePixels = 32000000;

// True for the frame-header codes C0..CF, leaving out C4, C8 and CC.
bool is_frame_header(u8 code) {
  return (code >= 0xC0 && code <= 0xC3) || (code >= 0xC5 && code <= 0xC7) || (code >= 0xC9 && code <= 0xCB) ||
         (code >= 0xCD && code <= 0xCF);
}

std::vector<u8> encode_icon(const u8* rgb) {
  std::vector<u8> out;
  // The encoder streams its output through append into out. An empty result means it failed, or
  // its output would not fit kMaxIconBytes.
  int ok = stbi_write_jpg_to_func(append, &out, kIconSide, kIconSide, 3, rgb, kJpegQuality);
  if (!ok || out.size() > kMaxIconBytes) return {};
  return out;
}

}  // namespace

// Callback for the stb writer; appends each chunk and ignores non-positive sizes.
void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<u8>*>(context);
  const u8* bytes = static_cast<const u8*>(data);
  if (size > 0) out->insert(out->end(), bytes, bytes + size);
}

// Walks JPEG markers from the start-of-image bytes FF D8 up to the first frame header. The answer
// comes from that header's size alone: it must be kIconSide by kIconSide.
bool valid_icon(const std::vector<u8>& b) {
  const std::size_t n = b.size();
  if (n < 6 || n > kMaxIconBytes || b[0] != 0xFF || b[1] != 0xD8) return false;
  std::size_t p = 2;
  // A marker byte, a code and a two-byte length need at least 4 bytes.
  while (n - p >= 4) {
    if (b[p] != 0xFF) return false;
    while (p < n && b[p] == 0xFF) ++p;  // the marker's FF and any fill bytes after it
    if (p >= n) return false;           // the data ends in fill
    const u8 code = b[p++];
    // These codes stand alone with no length field, so the walk goes straight on to the next
    // marker.
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
    if (code == 0xD9 || code == 0xDA) return false;  // image data before any frame header
    if (n - p < 2) return false;
    // Big-endian, and it counts its own two bytes. So p += len lands on the next marker: an FF E0
    // 00 10 segment skips 16 bytes.
    const std::size_t len = std::size_t(b[p]) << 8 | b[p + 1];
    if (len < 2 || len > n - p) return false;
    if (is_frame_header(code)) {
      if (len < 8) return false;
      // After the length, b[p+2] is the sample precision, then two bytes of height and two of
      // width.
      const unsigned height = unsigned(b[p + 3]) << 8 | b[p + 4];
      const unsigned width = unsigned(b[p + 5]) << 8 | b[p + 6];
      return height == kIconSide && width == kIconSide;
    }
    p += len;
  }
  return false;
}

// A white shape (245) on one of six colours. Index modulo 3 picks the shape, so indices 0 and 3
// share a diamond and differ only in colour.
std::vector<u8> builtin_icon(int index) {
  static constexpr u8 colors[6][3] = {
      {70, 135, 230}, {239, 120, 95}, {90, 180, 140}, {165, 112, 207}, {232, 173, 70}, {65, 180, 190},
  };
  if (index < 0 || index > 5) return {};
  std::vector<u8> rgb(kIconSide * kIconSide * 3);
  const int shape = index % 3;
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      // Measured from the pixel at 128,128, the middle of a 256-pixel side.
      const int dx = x - 128, dy = y - 128;
      const int ax = std::abs(dx), ay = std::abs(dy);
      bool inside;
      // Shape 0 is a diamond with |dx| + |dy| under 80. Shape 1 is a circle of radius 72 (72
      // squared is 5184). Shape 2 is a plus: a bar 47 wide from row 49 to 207, crossed by one 159
      // wide from row 105 to 151.
      if (shape == 0) inside = ax + ay < 80;
      else if (shape == 1) inside = dx * dx + dy * dy < 5184;
      else inside = y >= 49 && y <= 207 && ax < 80 && (ax < 24 || (y >= 105 && y <= 151));
      u8* px = &rgb[(std::size_t(y) * kIconSide + x) * 3];
      for (int c = 0; c < 3; ++c) px[c] = inside ? 245 : colors[index][c];
    }
  }
  return encode_icon(rgb.data());
}

std::vector<u8> import_icon(const std::filesystem::path& picture) {
  std::FILE* f = plat::fopen_utf8(picture.string(), "rb");
  if (!f) return {};
  std::vector<u8> bytes;
  std::int64_t length = -1;
  // If the seek or tell fails, length stays negative and the size check below rejects the file.
  if (plat::fseek64(f, 0, SEEK_END) == 0) length = plat::ftell64(f);
  if (length >= 1 && length <= kMaxPictureBytes && plat::fseek64(f, 0, SEEK_SET) == 0) {
    bytes.resize(std::size_t(length));
    // A short read empties the buffer, so the picture is refused rather than decoded in part.
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  }
  std::fclose(f);
  if (bytes.empty()) return {};

  int width = 0, height = 0, comp = 0;
  // The header is checked first, so an oversized picture is refused before any pixel buffer is
  // allocated.
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &comp)) return {};
  if (width < 1 || width > kMaxPictureSide || height < 1 || height > kMaxPictureSide ||
      std::uint64_t(width) * std::uint64_t(height) > kMaxPicturePixels)
    return {};
  int w = 0, h = 0;
  // The last argument asks for 3 channels whatever the file holds, so the indexing below can step
  // by 3.
  u8* src = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp, 3);
  if (!src) return {};
  if (w != width || h != height) {  // the decoder must agree with the size that was checked
    stbi_image_free(src);
    return {};
  }

  // Takes the centred square. A 1000x600 picture gives s = 600, x0 = 200 and y0 = 0.
  const int s = std::min(w, h);
  const int x0 = (w - s) / 2, y0 = (h - s) / 2;
  std::vector<u8> rgb(kIconSide * kIconSide * 3);
  for (int i = 0; i < kIconSide; ++i) {
    // Nearest sample at each cell's centre. With s = 600, row 0 reads row 1 and row 255 reads row
    // 598. The min keeps rounding inside the square.
    const int cy = std::min(s - 1, int((i + 0.5) * s / kIconSide));
    for (int j = 0; j < kIconSide; ++j) {
      const int cx = std::min(s - 1, int((j + 0.5) * s / kIconSide));
      const u8* from = src + (std::size_t(y0 + cy) * w + (x0 + cx)) * 3;
      u8* to = &rgb[(std::size_t(i) * kIconSide + j) * 3];
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  stbi_image_free(src);
  return encode_icon(rgb.data());
}

}  // namespace nx::profiles
