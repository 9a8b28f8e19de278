// The button-icon font's character map: read the best subtable, re-point the button
// code points to the family's icons, and write the map back as formats 4 and 12.
#include "services/button_font_map.h"

#include <algorithm>
#include <cstring>

namespace nx {

namespace {

using Map = std::map<std::uint32_t, std::uint16_t>;

struct Row {
  int action;
  std::uint32_t code_point;
};

// For actions 0 to 7 the U+E0Ex row comes first, then the U+E0Ax row.
constexpr Row kSwitchGlyphs[22] = {
    {0, 0xE0E0}, {0, 0xE0A0}, {1, 0xE0E1}, {1, 0xE0A1}, {2, 0xE0E2}, {2, 0xE0A2}, {3, 0xE0E3}, {3, 0xE0A3},
    {4, 0xE0E4}, {4, 0xE0A4}, {5, 0xE0E5}, {5, 0xE0A5}, {6, 0xE0E6}, {6, 0xE0A6}, {7, 0xE0E7}, {7, 0xE0A7},
    {8, 0xE0EF}, {9, 0xE0F0}, {12, 0xE0AE}, {13, 0xE0AD}, {14, 0xE0AB}, {15, 0xE0AC},
};

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}
void push16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}
void push32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  push16(out, v >> 16);
  push16(out, v & 0xFFFF);
}

// One subtable of the cmap table `t` (n bytes) at `s`; false when unusable.
bool read_format4(const std::uint8_t* t, std::uint64_t n, std::uint64_t s, Map& out) {
  if (n - s < 16) return false;
  const std::uint8_t* sub = t + s;
  std::uint64_t length = be16(sub + 2);
  if (length < 16 || s + length > n) return false;
  std::uint32_t seg_x2 = be16(sub + 6);
  if (seg_x2 < 2 || seg_x2 % 2 != 0) return false;
  std::uint64_t segs = seg_x2 / 2;
  if (length < segs * 8 + 16) return false;
  const std::uint64_t ends = 14, starts = 16 + 2 * segs, deltas = 16 + 4 * segs, ranges = 16 + 6 * segs;
  std::int64_t previous_end = -1;
  for (std::uint64_t i = 0; i < segs; ++i) {
    std::uint32_t end = be16(sub + ends + 2 * i), start = be16(sub + starts + 2 * i);
    std::uint16_t delta = be16(sub + deltas + 2 * i), range = be16(sub + ranges + 2 * i);
    // Segments run upwards without overlapping; anything else is a damaged map.
    if (end < start || std::int64_t(start) <= previous_end) return false;
    if (start == 0xFFFF && end == 0xFFFF) break;
    previous_end = end;
    for (std::uint32_t c = start; c <= end; ++c) {
      std::uint16_t glyph;
      if (range == 0) {
        glyph = std::uint16_t(c + delta);
      } else {
        std::uint64_t at = ranges + 2 * i + range + 2 * std::uint64_t(c - start);
        if (at + 2 > length) return false;
        std::uint16_t g = be16(sub + at);
        if (g == 0) continue;
        glyph = std::uint16_t(g + delta);
      }
      if (glyph != 0) out[c] = glyph;
    }
  }
  return true;
}

bool read_format12(const std::uint8_t* t, std::uint64_t n, std::uint64_t s, Map& out) {
  if (n - s < 16) return false;
  const std::uint8_t* sub = t + s;
  std::uint64_t length = be32(sub + 4);
  if (length < 16 || s + length > n) return false;
  std::uint64_t groups = be32(sub + 12);
  if (groups * 12 + 16 > length) return false;
  std::int64_t previous_end = -1;
  for (std::uint64_t i = 0; i < groups; ++i) {
    const std::uint8_t* g = sub + 16 + 12 * i;
    std::uint32_t start = be32(g), end = be32(g + 4), first = be32(g + 8);
    if (end < start || end > kMaxCodePoint || std::int64_t(start) <= previous_end) return false;
    previous_end = end;
    for (std::uint64_t c = start; c <= end; ++c) {
      std::uint64_t glyph = std::uint64_t(first) + (c - start);
      if (glyph > 65535) break;  // the rest of the group lies past the last glyph
      if (glyph >= 1) out[std::uint32_t(c)] = std::uint16_t(glyph);
    }
  }
  return true;
}

struct Table {
  std::uint64_t record;  // offset of its directory record
  std::uint64_t offset, length;
};

// The last record of `tag`, when it lies inside the font.
bool find_table(const std::vector<std::uint8_t>& font, const char* tag, Table& out) {
  std::uint32_t count = be16(font.data() + 4);
  bool found = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* r = font.data() + 12 + 16 * i;
    if (std::memcmp(r, tag, 4) != 0) continue;
    out = {12 + 16 * std::uint64_t(i), be32(r + 8), be32(r + 12)};
    found = true;
  }
  return found && out.offset + out.length <= font.size();
}

bool directory_fits(const std::vector<std::uint8_t>& font) {
  if (font.size() < 12) return false;
  std::uint64_t count = be16(font.data() + 4);
  return count != 0 && count * 16 + 12 <= font.size();
}

}  // namespace

namespace font_map {

std::uint32_t table_checksum(const std::uint8_t* data, std::uint64_t size) {
  std::uint32_t sum = 0;
  std::uint64_t i = 0;
  for (; i + 4 <= size; i += 4) sum += be32(data + i);
  if (i < size) {
    std::uint8_t last[4] = {};
    std::memcpy(last, data + i, size - i);
    sum += be32(last);
  }
  return sum;
}

bool read_best_map(const std::vector<std::uint8_t>& font, Map& out) {
  if (!directory_fits(font)) return false;
  Table cmap{};
  if (!find_table(font, "cmap", cmap)) return false;
  const std::uint8_t* t = font.data() + cmap.offset;
  const std::uint64_t n = cmap.length;
  if (n < 4) return false;
  std::uint64_t records = be16(t + 2);
  if (records * 8 + 4 > n) return false;
  int best_rank = 0;
  for (std::uint64_t i = 0; i < records; ++i) {
    const std::uint8_t* r = t + 4 + 8 * i;
    std::uint32_t platform = be16(r), encoding = be16(r + 2);
    std::uint64_t s = be32(r + 4);
    if (s + 2 > n) continue;
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    std::uint32_t format = be16(t + s);
    Map map;
    int rank;
    if (format == 4) {
      if (!read_format4(t, n, s, map)) continue;
      rank = platform == 3 && encoding == 1 ? 2 : 1;
    } else if (format == 12) {
      if (!read_format12(t, n, s, map)) continue;
      rank = platform == 3 && encoding == 10 ? 4 : 3;
    } else {
      continue;
    }
    if (map.empty() || rank <= best_rank) continue;
    best_rank = rank;
    out = std::move(map);
  }
  return best_rank > 0;
}

bool build_format4(const Map& map, std::vector<std::uint8_t>& out) {
  struct Segment {
    std::uint32_t start, end;
    std::uint16_t delta;
  };
  std::vector<Segment> segs;
  for (auto [code, glyph] : map) {
    if (code >= 0xFFFF || glyph == 0) continue;
    if (!segs.empty() && code == segs.back().end + 1 && glyph == std::uint16_t(code + segs.back().delta)) {
      segs.back().end = code;
    } else {
      segs.push_back({code, code, std::uint16_t(glyph - code)});
    }
  }
  segs.push_back({0xFFFF, 0xFFFF, 1});
  const std::uint64_t s = segs.size();
  const std::uint64_t length = 8 * s + 16;
  if (s >= 0x4000 || length >= 65536) return false;
  std::uint32_t power = 1, log2 = 0;
  while (power * 2 <= s) {
    power *= 2;
    ++log2;
  }
  out.clear();
  push16(out, 4);
  push16(out, std::uint32_t(length));
  push16(out, 0);
  push16(out, std::uint32_t(2 * s));
  push16(out, 2 * power);
  push16(out, log2);
  push16(out, std::uint32_t(2 * s - 2 * power));
  for (const Segment& g : segs) push16(out, g.end);
  push16(out, 0);
  for (const Segment& g : segs) push16(out, g.start);
  for (const Segment& g : segs) push16(out, g.delta);
  for (std::uint64_t i = 0; i < s; ++i) push16(out, 0);
  return true;
}

void build_format12(const Map& map, std::vector<std::uint8_t>& out) {
  struct Group {
    std::uint32_t start, end, glyph;
  };
  std::vector<Group> groups;
  for (auto [code, glyph] : map) {
    if (glyph == 0) continue;
    if (!groups.empty() && code == groups.back().end + 1 && glyph == groups.back().glyph + (code - groups.back().start))
      groups.back().end = code;
    else
      groups.push_back({code, code, glyph});
  }
  out.clear();
  push16(out, 12);
  push16(out, 0);
  push32(out, std::uint32_t(12 * groups.size() + 16));
  push32(out, 0);
  push32(out, std::uint32_t(groups.size()));
  for (const Group& g : groups) {
    push32(out, g.start);
    push32(out, g.end);
    push32(out, g.glyph);
  }
}

}  // namespace font_map

bool remap_button_font_cmap(std::vector<std::uint8_t>& font, int family, const int (&bindings)[16]) {
  using namespace font_map;
  if (!directory_fits(font)) return false;
  Table cmap{}, head{};
  if (!find_table(font, "cmap", cmap) || !find_table(font, "head", head) || head.length < 12) return false;
  // The font's checksum is a sum of aligned words: an unaligned head could not balance it.
  if (head.offset % 4 != 0) return false;
  Map map;
  if (!read_best_map(font, map)) return false;

  family = std::clamp(family, 1, 3);
  std::uint16_t icon[16];
  for (int p = 0; p < 16; ++p) {
    auto it = map.find(0xE1F0u + 16u * unsigned(family) + unsigned(p));
    if (it == map.end() || it->second == 0) return false;
    icon[p] = it->second;
  }
  for (const Row& row : kSwitchGlyphs) map[row.code_point] = icon[std::clamp(bindings[row.action], 0, 15)];

  std::vector<std::uint8_t> f4, f12;
  if (!build_format4(map, f4)) return false;
  build_format12(map, f12);
  // Table offsets are 32-bit: the grown file must stay addressable.
  if (font.size() + 28 + f4.size() + f12.size() + 16 > 0xFFFFFFFFu) return false;

  const std::uint32_t r = std::uint32_t((f4.size() + 31) & ~std::size_t(3));
  std::vector<std::uint8_t> table(r, 0);
  put16(&table[0], 0);
  put16(&table[2], 3);
  const std::uint32_t records[3][3] = {{0, 3, 28}, {3, 1, 28}, {3, 10, r}};
  for (int i = 0; i < 3; ++i) {
    put16(&table[4 + 8 * i], records[i][0]);
    put16(&table[6 + 8 * i], records[i][1]);
    put32(&table[8 + 8 * i], records[i][2]);
  }
  std::memcpy(&table[28], f4.data(), f4.size());
  table.insert(table.end(), f12.begin(), f12.end());

  std::fill(font.begin() + std::ptrdiff_t(cmap.offset), font.begin() + std::ptrdiff_t(cmap.offset + cmap.length), 0);
  font.resize((font.size() + 3) & ~std::size_t(3), 0);
  const std::uint32_t at = std::uint32_t(font.size());
  font.insert(font.end(), table.begin(), table.end());
  font.resize((font.size() + 3) & ~std::size_t(3), 0);
  put32(&font[cmap.record + 4], table_checksum(table.data(), table.size()));
  put32(&font[cmap.record + 8], at);
  put32(&font[cmap.record + 12], std::uint32_t(table.size()));
  put32(&font[head.offset + 8], 0);
  put32(&font[head.record + 4], table_checksum(&font[head.offset], head.length));
  put32(&font[head.offset + 8], 0);  // again: the head may overlap the record just written
  put32(&font[head.offset + 8], 0xB1B0AFBAu - table_checksum(font.data(), font.size()));
  return true;
}

}  // namespace nx
