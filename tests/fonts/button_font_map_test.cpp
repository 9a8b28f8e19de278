// The button-font map against fontTools: fonts it makes are rewritten here and read
// back by it; hand-made character maps cover the malformed cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/spawn.h"
#include "services/button_font_map.h"

namespace nx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// font_tool.py, run with python3, makes fonts and reads them back through fontTools.
const std::string kTool = std::string(NX_SOURCE_DIR) + "/tests/fonts/font_tool.py";
// Binds each of the 16 inputs to itself.
constexpr int kIdentity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Reads a big-endian 32-bit field, the byte order of sfnt fonts.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The process id and the test name keep concurrent test processes and successive tests out of each
// other's files.
fs::path temp_dir() {
  fs::path d = fs::temp_directory_path() / ("nx_fonts_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::create_directories(d);
  return d;
}

Bytes read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The extra parentheses make this a variable rather than a function declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// fontTools' reading of `font`: code point -> glyph name, plus "subtables".
std::map<std::string, std::string> dump(const fs::path& font, const std::vector<std::string>& cps) {
  std::vector<std::string> args{kTool, "dump", font.string()};
  args.insert(args.end(), cps.begin(), cps.end());
  std::string out;
  // An EXPECT rather than an ASSERT, so a failed run still returns a map, which is then empty or
  // partial.
  EXPECT_EQ(plat::run_capture("/usr/bin/python3", args, out), 0) << out;
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  // Each output line is a key and then the rest of the line; for example, "subtables 0.3.4 3.1.4
  // 3.10.12" maps "subtables" to "0.3.4 3.1.4 3.10.12".
  for (std::string k, v; in >> k && std::getline(in >> std::ws, v);) m[k] = v;
  return m;
}

Bytes fonttools_font(const fs::path& dir) {
  fs::path p = dir / "made.ttf";
  std::string out;
  // If `make` fails, the file may be missing and the bytes empty; callers check for that.
  EXPECT_EQ(plat::run_capture("/usr/bin/python3", {kTool, "make", p.string()}, out), 0);
  return read(p);
}

struct Record {
  std::uint32_t offset, length;
};
// numTables is the big-endian 16-bit value at bytes 4–5, and the 16-byte records start at 12 as
// tag, checksum, offset and length; this keeps offset and length by tag.
std::map<std::string, Record> directory(const Bytes& f) {
  std::map<std::string, Record> d;
  int n = f[4] << 8 | f[5];
  for (int i = 0; i < n; ++i) {
    std::size_t r = 12 + 16 * std::size_t(i);
    d[std::string(f.begin() + std::ptrdiff_t(r), f.begin() + std::ptrdiff_t(r + 4))] = {be32(f, r + 8),
                                                                                       be32(f, r + 12)};
  }
  return d;
}

TEST(ButtonFontMap, FontToolsReadsTheRewrittenMapWithTheBoundIcons) {
  fs::path dir = temp_dir();
  Bytes font = fonttools_font(dir);
  ASSERT_FALSE(font.empty());
  const Bytes before = font;
  // A on physical 1 (east), B beyond the last input, X below the first.
  int bindings[16] = {1, 99, -5, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // With bindings 1, 99 and -5, the expected map below shows an input past 15 taking icon 15 and a
  // negative one taking icon 0, while both the E0E0 and E0A0 code points follow the binding.
  ASSERT_TRUE(remap_button_font_cmap(font, 2, bindings));
  write(dir / "remapped.ttf", font);

  auto m = dump(dir / "remapped.ttf", {"E0E0", "E0A0", "E0E1", "E0A1", "E0E2", "E0A2", "E0E3", "E0E7", "E0A7",
                                       "E0EF", "E0F0", "E0AE", "E0AD", "E0AB", "E0AC", "41", "1F600", "E211"});
  const std::map<std::string, std::string> expected{
      {"E0E0", "icon_x1"},  {"E0A0", "icon_x1"},  {"E0E1", "icon_x15"}, {"E0A1", "icon_x15"},
      {"E0E2", "icon_x0"},  {"E0A2", "icon_x0"},  {"E0E3", "icon_x3"},  {"E0E7", "icon_x7"},
      {"E0A7", "icon_x7"},  {"E0EF", "icon_x8"},  {"E0F0", "icon_x9"},  {"E0AE", "icon_x12"},
      {"E0AD", "icon_x13"}, {"E0AB", "icon_x14"}, {"E0AC", "icon_x15"}, {"41", "A"},
      {"1F600", "smile"},   {"E211", "icon_x1"},  {"subtables", "0.3.4 3.1.4 3.10.12"}};
  // Code points outside the button range, such as 0x41, U+1F600 and E211, keep their original
  // glyphs.
  for (auto& [k, v] : expected) EXPECT_EQ(m[k], v) << k;

  EXPECT_EQ(font.size() % 4, 0u);
  // 0xB1B0AFBA is the value the whole sfnt font must sum to once head.checkSumAdjustment is set.
  EXPECT_EQ(font_map::table_checksum(font.data(), font.size()), 0xB1B0AFBAu);
  // Every other table stays where it was; the old map is zeros; the new one is at the end.
  auto old_dir = directory(before), new_dir = directory(font);
  for (auto& [tag, r] : old_dir) {
    // Only the cmap may move.
    if (tag == "cmap") continue;
    EXPECT_EQ(new_dir[tag].offset, r.offset) << tag;
  }
  Record old_cmap = old_dir["cmap"], new_cmap = new_dir["cmap"];
  // ASSERT stops at the first nonzero byte, instead of reporting every byte of the old table.
  for (std::uint32_t i = 0; i < old_cmap.length; ++i) ASSERT_EQ(font[old_cmap.offset + i], 0) << i;
  // The new cmap is appended past the original end on a 4-byte boundary, with at most 3 padding
  // bytes after it.
  EXPECT_GE(new_cmap.offset, before.size());
  EXPECT_EQ(new_cmap.offset % 4, 0u);
  EXPECT_LE(font.size() - (new_cmap.offset + new_cmap.length), 3u);
  // This cleanup runs only when no ASSERT failed earlier.
  fs::remove_all(dir);
}

TEST(ButtonFontMap, EachFamilyTakesItsOwnIcons) {
  fs::path dir = temp_dir();
  const Bytes made = fonttools_font(dir);
  // Families 1, 2 and 3 take icon_n, icon_x and icon_p; the unknown families 0 and 7 are expected
  // to fall back to icon_n and icon_p.
  const std::pair<int, const char*> cases[] = {{1, "icon_n"}, {2, "icon_x"}, {3, "icon_p"}, {0, "icon_n"},
                                               {7, "icon_p"}};
  for (auto [family, prefix] : cases) {
    // Each family starts from an unchanged copy of the fontTools font.
    Bytes font = made;
    ASSERT_TRUE(remap_button_font_cmap(font, family, kIdentity)) << family;
    write(dir / "f.ttf", font);
    auto m = dump(dir / "f.ttf", {"E0E0", "E0A3"});
    EXPECT_EQ(m["E0E0"], std::string(prefix) + "0") << family;
    EXPECT_EQ(m["E0A3"], std::string(prefix) + "3") << family;
  }
  fs::remove_all(dir);
}

// ---- hand-made fonts: a directory of cmap (and head) over one character map ----

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// Version 0 and one encoding record, whose subtable offset of 12 is the 4-byte header plus the
// 8-byte record.
Bytes cmap_of(const Bytes& subtable, std::uint32_t platform = 3, std::uint32_t encoding = 10) {
  Bytes t;
  put16(t, 0);
  put16(t, 1);
  put16(t, platform);
  put16(t, encoding);
  put32(t, 12);
  t.insert(t.end(), subtable.begin(), subtable.end());
  return t;
}

struct Group {
  std::uint32_t start, end, glyph;
};
// The header is format, reserved, length (16 plus 12 per group), language 0 and the group count,
// followed by start, end and glyph for each group.
Bytes format12(const std::vector<Group>& groups) {
  Bytes s;
  put16(s, 12);
  put16(s, 0);
  put32(s, std::uint32_t(16 + 12 * groups.size()));
  put32(s, 0);
  put32(s, std::uint32_t(groups.size()));
  for (const Group& g : groups) {
    put32(s, g.start);
    put32(s, g.end);
    put32(s, g.glyph);
  }
  return s;
}

// Segments {start, end, delta}, the closing 0xFFFF one included by the caller.
Bytes format4(const std::vector<Group>& segs) {
  Bytes s;
  std::uint32_t n = std::uint32_t(segs.size());
  put16(s, 4);
  put16(s, 16 + 8 * n);
  put16(s, 0);
  put16(s, 2 * n);
  put16(s, 0);
  put16(s, 0);
  put16(s, 0);
  for (auto& g : segs) put16(s, g.end);
  put16(s, 0);
  for (auto& g : segs) put16(s, g.start);
  for (auto& g : segs) put16(s, g.glyph);
  for (std::uint32_t i = 0; i < n; ++i) put16(s, 0);
  return s;
}

Bytes font_with(const Bytes& cmap, bool head = true) {
  const std::uint32_t tables = head ? 2 : 1;
  const std::uint32_t cmap_at = 12 + 16 * tables;
  // The head table starts at the next 4-byte boundary after the cmap; for example, with two tables
  // cmap_at is 44, and a 30-byte cmap puts head at (44+30+3)&~3 = 76.
  const std::uint32_t head_at = (cmap_at + std::uint32_t(cmap.size()) + 3) & ~3u;
  Bytes f;
  put32(f, 0x00010000);
  put16(f, tables);
  put16(f, 0);
  put16(f, 0);
  put16(f, 0);
  f.insert(f.end(), {'c', 'm', 'a', 'p'});
  // Every table checksum is left 0.
  put32(f, 0);
  put32(f, cmap_at);
  put32(f, std::uint32_t(cmap.size()));
  if (head) {
    f.insert(f.end(), {'h', 'e', 'a', 'd'});
    put32(f, 0);
    put32(f, head_at);
    put32(f, 54);
  }
  f.insert(f.end(), cmap.begin(), cmap.end());
  // Zero padding up to that boundary is added even when there is no head table.
  f.resize(head_at, 0);
  if (head) f.resize(head_at + 54, 0);
  return f;
}

// Icons of all three families at glyphs 1..48.
const Group kIcons{0xE200, 0xE22F, 1};

TEST(ButtonFontMap, HandMadeFormat12MapIsRewritten) {
  Bytes f = font_with(cmap_of(format12({{0x41, 0x41, 60}, kIcons})));
  ASSERT_TRUE(remap_button_font_cmap(f, 3, kIdentity));
  std::map<std::uint32_t, std::uint16_t> m;
  ASSERT_TRUE(font_map::read_best_map(f, m));
  // Under the identity binding, physical 0 to 15 land on glyphs 33 to 48, so family 3's icons are
  // the third block of 16 within glyphs 1..48.
  EXPECT_EQ(m[0xE0E0], 33);  // PlayStation, physical 0
  EXPECT_EQ(m[0xE0AC], 48);
  EXPECT_EQ(m[0x41], 60);
  EXPECT_EQ(font_map::table_checksum(f.data(), f.size()), 0xB1B0AFBAu);
}

TEST(ButtonFontMap, FontsItCannotUseStayUnchanged) {
  struct Case {
    const char* what;
    Bytes font;
    int family = 2;
  };
  std::vector<Case> cases;
  cases.push_back({"no head table", font_with(cmap_of(format12({kIcons})), false)});
  {
    Bytes f = font_with(cmap_of(format12({kIcons})));
    // The low byte of numTables.
    f[5] = 40;  // claims 40 records
    cases.push_back({"directory past the end", f});
  }
  cases.push_back({"too short", Bytes(11, 0)});
  // The icons end at E22E, one code point short.
  cases.push_back({"an icon missing", font_with(cmap_of(format12({{0xE200, 0xE22E, 1}}))), 3});
  // Each delta is chosen so that code + delta is 0 mod 65536, so every icon maps to glyph 0.
  cases.push_back({"an icon on glyph 0", font_with(cmap_of(format4({{0xE200, 0xE22F, std::uint16_t(0 - 0xE200)},
                                                                     {0xFFFF, 0xFFFF, 1}}),
                                                           3, 1)),
                   1});
  cases.push_back({"overlapping groups", font_with(cmap_of(format12({{0x41, 0x50, 60}, {0x45, 0x46, 80}, kIcons})))});
  cases.push_back({"groups going down", font_with(cmap_of(format12({kIcons, {0x41, 0x41, 60}})))});
  cases.push_back({"a code point past U+10FFFF", font_with(cmap_of(format12({kIcons, {0x110000, 0x110001, 70}})))});
  cases.push_back({"format 4 segments going down",
                   font_with(cmap_of(format4({{0xE200, 0xE22F, std::uint16_t(1 - 0xE200)},
                                              {0x41, 0x41, std::uint16_t(60 - 0x41)},
                                              {0xFFFF, 0xFFFF, 1}}),
                                     3, 1))});
  cases.push_back({"format 4 segments overlapping",
                   font_with(cmap_of(format4({{0x41, 0x60, 5}, {0x50, 0x51, 9},
                                              {0xE200, 0xE22F, std::uint16_t(1 - 0xE200)},
                                              {0xFFFF, 0xFFFF, 1}}),
                                     3, 1))});
  {
    // Offset + length wraps past 2^32 back inside the file.
    Bytes f = font_with(cmap_of(format12({kIcons})));
    // These bytes are the cmap record's length, now 0xFFFFFFF0; offset 44 plus that wraps mod 2^32
    // to 28.
    f[24] = 0xFF, f[25] = 0xFF, f[26] = 0xFF, f[27] = 0xF0;
    f[28] = 0, f[29] = 0, f[30] = 0, f[31] = 0x20;
    cases.push_back({"cmap offset + length wrapping", f});
  }
  {
    // A head off the 4-byte grid: the whole-font checksum could not be balanced.
    Bytes f = font_with(cmap_of(format12({kIcons})));
    // The low byte of head's offset; taking 2 from it puts head 2 bytes off a 4-byte boundary.
    f[39] = std::uint8_t(f[39] - 2);
    cases.push_back({"head table unaligned", f});
  }
  {
    // A subtable length that runs past the cmap table.
    Bytes sub = format12({kIcons});
    // The low byte of the format 12 length field becomes 0xF0, which is 240 bytes against a
    // 28-byte subtable.
    sub[7] = 0xF0;
    cases.push_back({"subtable past the table", font_with(cmap_of(sub))});
  }
  {
    // 0x4000 separate segments below the icons.
    std::vector<Group> groups;
    // Code points two apart cannot merge, so each needs its own format 4 segment, and 0x4000
    // segments need 8×0x4000+16 = 0x20010 bytes, more than a 16-bit length holds.
    for (std::uint32_t i = 0; i < 0x4000; ++i) groups.push_back({0x100 + 2 * i, 0x100 + 2 * i, 100});
    groups.push_back(kIcons);
    cases.push_back({"format 4 needing 0x4000 segments", font_with(cmap_of(format12(groups)))});
  }
  for (Case& c : cases) {
    Bytes f = c.font;
    EXPECT_FALSE(remap_button_font_cmap(f, c.family, kIdentity)) << c.what;
    // A refused font must come back byte for byte as it was given.
    EXPECT_EQ(f, c.font) << c.what;
  }
}

TEST(ButtonFontMap, Format4BuildHoldsJustBelowItsLengthLimit) {
  // 8 x segments + 16 stays below 65,536 up to 8,189 segments, the closing one included.
  std::map<std::uint32_t, std::uint16_t> m;
  // 8188 even code points, none adjacent, plus the closing 0xFFFF segment make 8189 segments and
  // 8×8189+16 = 65528 bytes, which still fits.
  for (std::uint32_t i = 0; i < 8188; ++i) m[2 * i] = 7;
  m[0x10000] = 9;  // beyond format 4: left to format 12
  Bytes out;
  ASSERT_TRUE(font_map::build_format4(m, out));
  EXPECT_EQ(out.size(), 8u * 8189 + 16);
  // One more segment gives 8190, and 8×8190+16 = 65536, which is past the 16-bit limit.
  m[2 * 8188] = 7;
  EXPECT_FALSE(font_map::build_format4(m, out));
}

}  // namespace
}  // namespace nx
