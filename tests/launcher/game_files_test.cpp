// The ExeFS and RomFS inspections over folders written here, and the pair verdict.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "game/game_info.h"
#include "launcher/game_files.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;
using namespace nx::launcher;
using nx::test::TempDir;
using nx::test::write_file;

namespace {

const std::string kId100 = "100000000000000000000000000000000000000A";
const std::string kId121 = "121000000000000000000000000000000000000B";
const std::string kPre101 = "1010000000000000";
const std::string kPre120 = "1200000000000000";
const nx::game::KnownBuild kBuilds[4] = {
    {kId100.c_str(), "1.0.0", 100, true},
    {kId121.c_str(), "1.2.1", 120, true},
    {kPre101.c_str(), "1.0.1", 101, false},
    {kPre120.c_str(), "1.2.0", 120, false},
};

std::string nso(const std::string& build_hex, const char* magic = "NSO0", std::size_t size = 96) {
  std::string h(size, '\0');
  std::memcpy(h.data(), magic, 4);
  for (std::size_t i = 0; i < 20 && size >= 0x40 + 20; ++i)
    h[0x40 + i] = char(std::stoi(build_hex.substr(i * 2, 2), nullptr, 16));
  return h;
}

std::string npdm(std::uint64_t id, std::size_t lead = 0x70) {
  std::string b(lead, 'x');
  b += "ACI0";
  b += std::string(12, '\0');
  for (int i = 0; i < 8; ++i) b += char((id >> (8 * i)) & 0xff);
  b += std::string(8, '\0');
  return b;
}

void exefs(const TempDir& d, const std::string& build_hex, const std::string* npdm_bytes = nullptr) {
  write_file(d / "main", nso(build_hex));
  write_file(d / "sdk", nso(std::string(40, '0')));
  if (npdm_bytes) write_file(d / "main.npdm", *npdm_bytes);
}

void romfs(const TempDir& d, std::initializer_list<const char*> tables, bool shader = true) {
  fs::create_directories(d / "Shader");
  if (shader) write_file(d / "Shader/a.zs", "z");
  fs::create_directories(d / "System/Resource");
  for (const char* t : tables) write_file(d / (std::string("System/Resource/") + t), "t");
}

}  // namespace

TEST(GameFiles, HexTexts) {
  const std::uint8_t bytes[] = {0x01, 0xAB, 0xFF, 0x00};
  EXPECT_EQ(to_hex_upper(bytes, 4), "01ABFF00");
  EXPECT_EQ(to_hex_upper(bytes, 0), "");
  EXPECT_EQ(hex_u64_upper(0x0100F3A00B7E4000ull), "0100F3A00B7E4000");
  EXPECT_EQ(hex_u64_upper(0xab), "00000000000000AB");
}

TEST(GameFiles, NpdmProgramId) {
  std::uint64_t id = 0;
  // Every size below 24 bytes holds no id, even with the magic at its start.
  for (std::size_t n = 1; n < 24; ++n) {
    std::string b = std::string("ACI0") + std::string(20, '\x11');
    EXPECT_FALSE(npdm_program_id(reinterpret_cast<const std::uint8_t*>(b.data()), n, id)) << n;
  }
  std::string exact = npdm(0x1122334455667788ull, 0);
  ASSERT_EQ(exact.size(), 32u);
  exact.resize(24);
  EXPECT_TRUE(npdm_program_id(reinterpret_cast<const std::uint8_t*>(exact.data()), 24, id));
  EXPECT_EQ(id, 0x1122334455667788ull);
  std::string two = npdm(1, 3) + npdm(2, 0);
  EXPECT_TRUE(npdm_program_id(reinterpret_cast<const std::uint8_t*>(two.data()), two.size(), id));
  EXPECT_EQ(id, 1u);
}

TEST(GameFiles, RomfsNameRule) {
  struct Case {
    const char* name;
    bool ok;
    int product;
  } cases[] = {
      {"ResourceSizeTable.Product.120.rsizetable.zs", true, 120},
      {"ResourceSizeTable.Product.0.rsizetable.zs", true, 0},
      {"ResourceSizeTable.Product.2147483647.rsizetable.zs", true, 2147483647},
      {"ResourceSizeTable.Product.2147483648.rsizetable.zs", false, 0},
      {"ResourceSizeTable.Product.99999999999999999999.rsizetable.zs", false, 0},
      {"ResourceSizeTable.Product..rsizetable.zs", false, 0},
      {"ResourceSizeTable.Product.1x0.rsizetable.zs", false, 0},
      {"ResourceSizeTable.Product.-1.rsizetable.zs", false, 0},
      {"ResourceSizeTable.Product.100.rsizetable.zsx", false, 0},
      {"resourceSizeTable.Product.100.rsizetable.zs", false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t p = 0;
    EXPECT_EQ(romfs_product_number(c.name, p), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(p, c.product) << c.name;
    }
  }
}

TEST(GameFiles, ExefsInspection) {
  EXPECT_EQ(inspect_exefs("", kBuilds).message, "Not selected");
  EXPECT_FALSE(inspect_exefs("", kBuilds).picked);
  TempDir d;
  EXPECT_EQ(inspect_exefs(d / "absent", kBuilds).message, "Folder not found");
  write_file(d / "main", nso(kId100));
  ExefsInfo e = inspect_exefs(d.path(), kBuilds);
  EXPECT_TRUE(e.picked);
  EXPECT_FALSE(e.valid);
  EXPECT_EQ(e.message, "Missing main or sdk");
  write_file(d / "sdk", nso(kId100, "NSO1"));
  EXPECT_EQ(inspect_exefs(d.path(), kBuilds).message, "Invalid NSO header (expected NSO0)");
  write_file(d / "sdk", nso(kId100, "NSO0", 95));
  EXPECT_EQ(inspect_exefs(d.path(), kBuilds).message, "Invalid NSO header (expected NSO0)");

  struct Case {
    std::string build;
    std::string version;
    unsigned product;
    bool compatible;
    std::string message;
  } cases[] = {
      {kId100, "1.0.0", 100, true, "1.0.0 (Compatible)"},
      {kId121, "1.2.1", 120, true, "1.2.1 (Compatible)"},
      {kPre120 + "FFFFFFFFFFFFFFFFFFFFFFFF", "1.2.0", 120, false, "1.2.0 (Not compatible - supported: 1.0.0, 1.2.1)"},
      {kPre101 + "000000000000000000000000", "1.0.1", 101, false, "1.0.1 (Not compatible - supported: 1.0.0, 1.2.1)"},
      {"ABCDEF0123456789000000000000000000000000", "", 0, false,
       "Unknown version (Build ID ABCDEF0123456789 - supported: 1.0.0, 1.2.1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    TempDir x;
    exefs(x, c.build);
    ExefsInfo i = inspect_exefs(x.path(), kBuilds);
    EXPECT_TRUE(i.valid);
    EXPECT_EQ(i.build_id, c.build);
    EXPECT_EQ(i.program_id, "");
    EXPECT_EQ(i.version, c.version);
    EXPECT_EQ(i.product, c.product);
    EXPECT_EQ(i.compatible, c.compatible);
    EXPECT_EQ(i.message, c.message);
  }
  // The game's own placeholder table knows no build.
  TempDir p;
  exefs(p, kId100);
  EXPECT_EQ(inspect_exefs(p.path()).version, "");
}

TEST(GameFiles, ExefsTitleTest) {
  const std::uint64_t ours = nx::game::kInfo.program_id;
  struct Case {
    std::string npdm;
    bool wrong;
    std::string program_id;
  } cases[] = {
      {npdm(ours), false, hex_u64_upper(ours)},
      {npdm(0x0100000000001234ull), true, "0100000000001234"},
      {"ACI0" + std::string(19, '\0'), false, ""},              // 23 bytes: no id
      {std::string(64, 'x'), false, ""},                       // no magic
      {std::string((1 << 20) + 1, 'A') + npdm(1), false, ""},  // above 1 MiB: not read
  };
  for (const Case& c : cases) {
    TempDir x;
    exefs(x, kId121, &c.npdm);
    ExefsInfo i = inspect_exefs(x.path(), kBuilds);
    EXPECT_EQ(i.wrong_game, c.wrong);
    EXPECT_EQ(i.program_id, c.program_id);
    if (c.wrong) {
      EXPECT_EQ(i.message, "Wrong game (Title ID 0100000000001234, expected " + hex_u64_upper(ours) + ")");
    } else {
      EXPECT_EQ(i.version, "1.2.1");  // the build is looked up all the same
    }
  }
}

TEST(GameFiles, RomfsInspection) {
  EXPECT_EQ(inspect_romfs("").message, "Not selected");
  TempDir none;
  EXPECT_EQ(inspect_romfs(none / "absent").message, "Folder not found");
  struct Case {
    std::vector<const char*> tables;
    bool shader;
    bool valid, compatible;
    int product;
    std::string version, message;
  } cases[] = {
      {{"ResourceSizeTable.Product.100.rsizetable.zs", "ResourceSizeTable.Product.120.rsizetable.zs"}, true, true, true,
       120, "1.2.0 / 1.2.1", "1.2.0 / 1.2.1 (Product.120)"},
      {{"ResourceSizeTable.Product.100.rsizetable.zs", "ResourceSizeTable.Product.1x1.rsizetable.zs"}, true, true, true,
       100, "1.0.0", "1.0.0 (Product.100)"},
      {{"ResourceSizeTable.Product.110.rsizetable.zs"}, true, true, false, 110, "Product.110", "Product.110 (Not compatible)"},
      {{"ResourceSizeTable.Product..rsizetable.zs"}, true, false, false, 0, "",
       "Missing ResourceSizeTable.Product.*.rsizetable.zs"},
      {{"ResourceSizeTable.Product.100.rsizetable.zs"}, false, false, false, 0, "", "Not a Orbel RomFS (no Shader/*.zs)"},
  };
  for (const Case& c : cases) {
    TempDir x;
    fs::create_directories(x / "Shader");
    if (c.shader) write_file(x / "Shader/a.zs", "z");
    else write_file(x / "Shader/a.zst", "z");
    fs::create_directories(x / "System/Resource");
    for (const char* t : c.tables) write_file(x / (std::string("System/Resource/") + t), "t");
    RomfsInfo r = inspect_romfs(x.path());
    EXPECT_TRUE(r.picked);
    EXPECT_EQ(r.valid, c.valid) << c.message;
    EXPECT_EQ(r.compatible, c.compatible) << c.message;
    EXPECT_EQ(r.product, c.product) << c.message;
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.message, c.message);
  }
  // A table that is a folder does not count.
  TempDir f;
  romfs(f, {});
  fs::create_directories(f / "System/Resource/ResourceSizeTable.Product.100.rsizetable.zs");
  EXPECT_FALSE(inspect_romfs(f.path()).valid);
}

TEST(GameFiles, PairVerdict) {
  auto ex = [](const std::string& build, bool wrong = false) {
    TempDir d;
    const std::string other = npdm(0x0100000000001234ull);
    exefs(d, build, wrong ? &other : nullptr);
    return inspect_exefs(d.path(), kBuilds);
  };
  auto ro = [](std::initializer_list<const char*> tables, bool shader = true) {
    TempDir d;
    romfs(d, tables, shader);
    return inspect_romfs(d.path());
  };
  const ExefsInfo none_e = inspect_exefs("", kBuilds), e100 = ex(kId100), e121 = ex(kId121),
                  e120 = ex(kPre120 + std::string(24, '7')), eunk = ex(std::string(40, 'E')), ewrong = ex(kId121, true);
  ExefsInfo einvalid;
  einvalid.picked = true;
  einvalid.message = "Missing main or sdk";
  const RomfsInfo none_r = inspect_romfs(""), r120 = ro({"ResourceSizeTable.Product.120.rsizetable.zs"}),
                  r100 = ro({"ResourceSizeTable.Product.100.rsizetable.zs"}),
                  r110 = ro({"ResourceSizeTable.Product.110.rsizetable.zs"}), rbad = ro({}, false);
  struct Case {
    const ExefsInfo& e;
    const RomfsInfo& r;
    int status;
    std::string label, message;
  } cases[] = {
      {none_e, none_r, 0, "Not selected",
       "Pick your ExeFS and RomFS folders to check game version and compatibility (1.0.0 or 1.2.1)."},
      {none_e, r120, 0, "1.2.0 / 1.2.1 - pick ExeFS", "ExeFS: Not selected\nRomFS: 1.2.0 / 1.2.1 (Product.120)"},
      {none_e, rbad, 0, "RomFS: Not a Orbel RomFS (no Shader/*.zs)",
       "ExeFS: Not selected\nRomFS: Not a Orbel RomFS (no Shader/*.zs)"},
      {e100, none_r, 0, "1.0.0 - pick RomFS", "ExeFS: 1.0.0 (Compatible)\nRomFS: Not selected"},
      {eunk, none_r, 0, "ExeFS - pick RomFS",
       "ExeFS: Unknown version (Build ID EEEEEEEEEEEEEEEE - supported: 1.0.0, 1.2.1)\nRomFS: Not selected"},
      {einvalid, none_r, 0, "ExeFS: Missing main or sdk", "ExeFS: Missing main or sdk\nRomFS: Not selected"},
      {ewrong, rbad, 4, "Wrong game", ewrong.message},
      {einvalid, r120, 5, "Invalid files", "ExeFS: Missing main or sdk\nRomFS: 1.2.0 / 1.2.1 (Product.120)"},
      {e121, rbad, 5, "Invalid files", "ExeFS: 1.2.1 (Compatible)\nRomFS: Not a Orbel RomFS (no Shader/*.zs)"},
      {e120, r120, 3, "1.2.0 (Not compatible)", e120.message},
      {eunk, r120, 3, "Unknown (Not compatible)", eunk.message},
      {e121, r110, 3, "Product.110 (Not compatible)", "Product.110 (Not compatible)"},
      {e100, r120, 2, "1.0.0 + 1.2.0 / 1.2.1 (Mismatch)",
       "Game version mismatch: ExeFS is 1.0.0 (expects RomFS Product.100), while RomFS is 1.2.0 / 1.2.1 (Product.120)."},
      {e121, r120, 1, "1.2.1 (Compatible)",
       "Detected Tarrowfell Orbel 1.2.1 (Build ID 1210000000000000). Compatible and ready to set up."},
      {e100, r100, 1, "1.0.0 (Compatible)",
       "Detected Tarrowfell Orbel 1.0.0 (Build ID 1000000000000000). Compatible and ready to set up."},
  };
  for (const Case& c : cases) {
    PairInfo p = evaluate_pair(c.e, c.r);
    EXPECT_EQ(p.status, c.status) << c.label;
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(p.message, c.message);
  }
}
