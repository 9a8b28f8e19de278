/*
 * Turns the diagnostics' text settings into values: comma-separated number lists, a crop given as
 * fractions and the pixel region it selects, a follow key with its starting draw or frame, and the
 * dump_frames request, which is read from its file and then removed.
 */
#include "nvn/diag/diag_parse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/os/file_read.h"

namespace nx::nvn {

std::vector<u64> parse_number_list(const std::string& text, int base) {
  std::vector<u64> out;
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    char* next = nullptr;
    const unsigned long long v = std::strtoull(p, &next, base);
    // No number starts here, so the list ends with what was read so far; "1,x,3" gives just 1.
    if (next == p) break;
    out.push_back(u64(v));
    p = next;
    // Only one comma is skipped, so "1,,2" stops at the second comma and gives just 1.
    if (p < end && *p == ',') ++p;
  }
  return out;
}

std::optional<Crop> parse_crop(const std::string& text) {
  float v[4];
  if (std::sscanf(text.c_str(), "%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3]) != 4) return std::nullopt;
  Crop c;
  float* out[4] = {&c.x, &c.y, &c.w, &c.h};
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(v[i])) return std::nullopt;
    *out[i] = v[i] < 0 ? 0.f : v[i] > 1 ? 1.f : v[i];
  }
  return c;
}

Region crop_region(const std::optional<Crop>& crop, u32 width, u32 height) {
  if (!crop || !width || !height) return {0, 0, width, height};
  // Scales a fraction by n, capped at n; the cast truncates, so 0.5 of 101 is 50.
  auto part = [](float f, u32 n) { return u32(std::min(double(n), double(f) * n)); };
  Region r;
  // The origin is kept at most n - 1 so the region is never empty: for width 100 and x = 1, r.x is
  // 99 and r.w becomes 1.
  r.x = std::min(part(crop->x, width), width - 1);
  r.y = std::min(part(crop->y, height), height - 1);
  r.w = std::max(1u, std::min(width - r.x, part(crop->w, width)));
  r.h = std::max(1u, std::min(height - r.y, part(crop->h, height)));
  return r;
}

Follow parse_follow(const std::string& text) {
  Follow f;
  f.key = text.substr(0, 16);
  const size_t at = text.find('@');
  // In the frame form "key@f12", strtoull stops at the 'f' after '@' and gives 0, as the header
  // says.
  if (at != std::string::npos) f.from = std::strtoull(text.c_str() + at + 1, nullptr, 10);
  const size_t frame = text.find("@f");
  if (frame != std::string::npos) {
    f.by_frame = true;
    f.frame_from = std::strtoull(text.c_str() + frame + 2, nullptr, 10);
  }
  return f;
}

DumpFrames parse_dump_frames(const std::string& text) {
  unsigned long long count = 0, every = 0;
  const int read = std::sscanf(text.c_str(), "%llu %llu", &count, &every);
  DumpFrames d;
  // A zero or unreadable count or interval keeps the default of 40 or 2.
  if (read >= 1 && count != 0) d.count = count;
  if (read >= 2 && every != 0) d.every = every;
  return d;
}

DumpRequest take_dump_request(const std::string& path, DumpFrames& request, std::string& error) {
  std::string text;
  switch (plat::read_small_file(path, 4096, text, error)) {
    case plat::SmallRead::missing: return DumpRequest::none;
    case plat::SmallRead::refused: return DumpRequest::refused;
    case plat::SmallRead::ok: break;
  }
  // The file is removed once it has been read, so each request is taken only once; the result of
  // the removal is not checked.
  std::remove(path.c_str());
  request = parse_dump_frames(text);
  return DumpRequest::taken;
}

}  // namespace nx::nvn
