// Inspection of a setup output folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/output_info.h"
#include "tests/support/child.h"
#include "tests/support/hostile_file.h"

namespace fs = std::filesystem;
using nx::launcher::inspect_output_dir;
using nx::test::TempDir;
using nx::test::write_file;

namespace {

// Makes the parent folders before writing, so a nested path such as "game/orbel_game.so" works in
// a fresh TempDir; the default text "x" gives each file some content.
void put(const TempDir& d, const std::string& rel, const std::string& text = "x") {
  fs::create_directories(fs::path(d / rel).parent_path());
  write_file(d / rel, text);
}

// Lays out every step's file, so a test can remove one and see which step then fails; the RomFS
// Shader folder is made but left empty.
void fill_all(const TempDir& d) {
  put(d, "game/orbel_game.so");
  put(d, "analysis/main.bin");
  put(d, "analysis/sdk.bin");
  put(d, "shader_programs.bin");
  put(d, "spirv/results.tsv");
  fs::create_directories(d / "extract/romfs/Shader");
}

}  // namespace

TEST(OutputInfo, MissingOrNotAFolder) {
  TempDir d;
  put(d, "file");
  // Three roots that are not folders: an empty path, a regular file and a missing path. Each must
  // give all flags false and no version.
  for (std::string root : {std::string(), d / "file", d / "absent"}) {
    auto info = inspect_output_dir(root, "orbel_game.so", "");
    EXPECT_FALSE(info.ready || info.game_code || info.analysis || info.shaders || info.game_files);
    EXPECT_EQ(info.version, "");
    EXPECT_EQ(info.message, "The game files aren't set up yet.");
  }
}

TEST(OutputInfo, StepsAndTheFirstMissingOne) {
  TempDir d;
  fill_all(d);
  auto info = inspect_output_dir(d.path(), "orbel_game.so", "");
  EXPECT_TRUE(info.ready);
  EXPECT_EQ(info.message, "");

  // With only results.tsv gone, shaders is the one false flag, so the message names the shader
  // step.
  fs::remove(d / "spirv/results.tsv");
  info = inspect_output_dir(d.path(), "orbel_game.so", "");
  EXPECT_FALSE(info.ready);
  EXPECT_FALSE(info.shaders);
  EXPECT_TRUE(info.game_code && info.analysis && info.game_files);
  EXPECT_EQ(info.message, "The shaders aren't translated yet.");

  // Without a library name the library counts only at lib_path.
  info = inspect_output_dir(d.path(), "", "");
  // The file at game/orbel_game.so exists, yet with an empty name and an empty lib_path it does
  // not count.
  EXPECT_FALSE(info.game_code);
  EXPECT_EQ(info.message, "The game code isn't built yet.");
  // "other.so" matches nothing, but the third argument names the existing library, which is enough
  // for game_code.
  info = inspect_output_dir(d.path(), "other.so", d / "game/orbel_game.so");
  EXPECT_TRUE(info.game_code);

  // The analysis step and the game files are both now missing; the message names the analysis step
  // while game_files is also false.
  fs::remove(d / "analysis/sdk.bin");
  fs::remove_all(d / "extract");
  info = inspect_output_dir(d.path(), "orbel_game.so", "");
  EXPECT_EQ(info.message, "The game's executable isn't read yet.");
  EXPECT_FALSE(info.game_files);
}

TEST(OutputInfo, VersionFromTheBuildRecord) {
  const std::pair<std::string, std::string> cases[] = {
      {"kit abc\nversion 1.2.1\r\nversion 9.9.9\n", "1.2.1"},
      {"versions 2\nversion 1.0.0", "1.0.0"},
      {"kit abc\n", ""},
      {"version \n", ""},
  };
  // The first "version" line wins and its "\r" is dropped ("1.2.1", not "9.9.9"). "versions 2" is
  // no version line. A missing or blank value gives "".
  for (const auto& [record, version] : cases) {
    TempDir d;
    put(d, "game/build-id.txt", record);
    EXPECT_EQ(inspect_output_dir(d.path(), "", "").version, version) << record;
  }
  TempDir none;
  EXPECT_EQ(inspect_output_dir(none.path(), "", "").version, "");
}

// A build record that is no small regular file gives no version at once: a pipe no one
// writes to, the zero device, a folder or a huge file in its place.
TEST(OutputInfo, AHostileBuildRecordGivesNoVersion) {
  // A 5-byte main.bin maps to "1.2.1", so the size fallback answers once the hostile record yields
  // nothing.
  const nx::game::MainImageSize sizes[1] = {{5, "1.2.1"}};
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    TempDir d;
    fill_all(d);
    put(d, "analysis/main.bin", std::string(5, 'm'));
    ASSERT_TRUE(nx::test::make_hostile(d / "game/build-id.txt", h.kind));
    EXPECT_EQ(inspect_output_dir(d.path(), "orbel_game.so", "", sizes).version, "1.2.1");
  }
}

// Without a version line: main.bin's size among the known ones, then the extracted
// RomFS's product number.
TEST(OutputInfo, VersionFromTheImageSizeThenTheRomfs) {
  // Order of the cases below: a record beats a size match (9.9.9); size 7 beats the RomFS (1.0.0);
  // unmatched size 6 falls back to the product table (120 gives "1.2.0 / 1.2.1", an unknown 111
  // its own name), and with no table gives "".
  const nx::game::MainImageSize sizes[2] = {{5, "1.2.1"}, {7, "1.0.0"}};
  struct Case {
    std::size_t main_size;
    const char* table;  // in the extracted RomFS's resource folder, or null
    bool record;
    std::string version;
  } cases[] = {
      {5, nullptr, false, "1.2.1"},
      {7, "ResourceSizeTable.Product.120.rsizetable.zs", false, "1.0.0"},
      {6, "ResourceSizeTable.Product.120.rsizetable.zs", false, "1.2.0 / 1.2.1"},
      {6, "ResourceSizeTable.Product.111.rsizetable.zs", false, "Product.111"},
      {6, nullptr, false, ""},
      {5, nullptr, true, "9.9.9"},
  };
  for (const Case& c : cases) {
    TempDir d;
    fill_all(d);
    put(d, "analysis/main.bin", std::string(c.main_size, 'm'));
    put(d, "extract/romfs/Shader/a.zs");
    if (c.table) put(d, std::string("extract/romfs/System/Resource/") + c.table);
    if (c.record) put(d, "game/build-id.txt", "version 9.9.9\n");
    // Streams main_size so a failure names its case.
    EXPECT_EQ(inspect_output_dir(d.path(), "orbel_game.so", "", sizes).version, c.version) << c.main_size;
  }
  // The game's own placeholder sizes (0) never match an empty main.bin.
  TempDir d;
  fill_all(d);
  put(d, "analysis/main.bin", "");
  EXPECT_EQ(inspect_output_dir(d.path(), "orbel_game.so", "").version, "");
}
