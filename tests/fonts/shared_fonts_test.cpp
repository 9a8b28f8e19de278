// Shared fonts read from the data folder: the candidates in order, the header, and the
// button-icon rewrite of type 5.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/plat.h"
#include "platform/os/shell.h"
#include "platform/os/spawn.h"
#include "services/button_font_map.h"
#include "services/shared_fonts.h"
#include "tests/support/hostile_file.h"

namespace nx::pl {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct SharedFonts : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("nx_shared_fonts_" + std::to_string(::getpid()));
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "fonts");
    // The data folder by the environment: choosing it would rewrite the pointer file
    // beside the test programs, which every test program reads.
    // (Every test of the program names the same folder: an export answers false when
    // the value is already there.)
    plat::export_env("NX_DATA_ROOT", root.string());
    ASSERT_EQ(plat::env("NX_DATA_ROOT").value_or(""), root.string());
    unsetenv("NX_SHARED_FONT");
  }
  void TearDown() override {
    std::error_code ec;  // the log may still be writing its file there
    fs::remove_all(root, ec);
  }
  void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
};

TEST_F(SharedFonts, CandidatesAreTakenInOrder) {
  put(root / "other.ttf", "named");
  plat::export_env("NX_SHARED_FONT", (root / "other.ttf").string());
  EXPECT_EQ(text(read_shared_font(2)), "named") << "only the named file exists";
  put(root / "fonts" / "shared.ttf", "common");
  EXPECT_EQ(text(read_shared_font(2)), "common") << "the folder's shared.ttf before the named file";
  put(root / "fonts" / "shared_2.ttf", "two");
  EXPECT_EQ(text(read_shared_font(2)), "two");
  EXPECT_EQ(text(read_shared_font(3)), "common");
  put(root / "fonts" / "shared_2.ttf", "");
  EXPECT_EQ(text(read_shared_font(2)), "common") << "an empty file counts as missing";
  unsetenv("NX_SHARED_FONT");
}

// What stands where a font belongs (a huge file, a link to a device, a FIFO, a folder) is
// refused at once with a line saying what was found, and the next candidate serves.
TEST_F(SharedFonts, WhatIsNoSmallFileIsRefusedAtOnce) {
  put(root / "fonts" / "shared.ttf", "common");
  const fs::path file = root / "fonts" / "shared_2.ttf";
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    ASSERT_TRUE(nx::test::make_hostile(file, h.kind));
    testing::internal::CaptureStderr();
    EXPECT_EQ(text(read_shared_font(2)), "common");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("pl: can't read " + file.string() + " (" + h.reason), std::string::npos) << err;
  }
}

TEST_F(SharedFonts, NoFontGivesAnEmptyBlockWithTheHeader) {
  Bytes font = read_shared_font(1);
  EXPECT_TRUE(font.empty());
  Bytes block = shared_font_block(font);
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block[0], 0x7F);
  EXPECT_EQ(block[1], 0x9A);
  EXPECT_EQ(block[2], 0x02);
  EXPECT_EQ(block[3], 0x18);
  EXPECT_EQ(block[4] | block[5] | block[6] | block[7], 0);
  Bytes some{1, 2, 3};
  block = shared_font_block(some);
  ASSERT_EQ(block.size(), 11u);
  std::uint32_t size;
  std::memcpy(&size, &block[4], 4);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(block[10], 3);
}

TEST_F(SharedFonts, TypeFiveGetsItsIconsRemappedAndOthersStayAsRead) {
  std::string out;
  const std::string tool = std::string(NX_SOURCE_DIR) + "/tests/fonts/font_tool.py";
  ASSERT_EQ(plat::run_capture("/usr/bin/python3", {tool, "make", (root / "fonts" / "shared_5.ttf").string()}, out), 0);
  fs::copy_file(root / "fonts" / "shared_5.ttf", root / "fonts" / "shared_4.ttf");
  std::ifstream in(root / "fonts" / "shared_5.ttf", std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  EXPECT_EQ(read_shared_font(4), file);
  Bytes five = read_shared_font(5);
  EXPECT_GT(five.size(), file.size());
  EXPECT_EQ(font_map::table_checksum(five.data(), five.size()), 0xB1B0AFBAu);
}

TEST_F(SharedFonts, TypeFiveWithoutIconsIsServedAsRead) {
  put(root / "fonts" / "shared_5.ttf", "not a font at all");
  EXPECT_EQ(text(read_shared_font(5)), "not a font at all");
}

TEST(ButtonFontUpgrade, WithoutTheDevelopmentTreeNothingStarts) {
  EXPECT_FALSE(plat::upgrade_button_font((fs::temp_directory_path() / "nx_never.ttf").string()));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "nx_never.ttf"));
}

}  // namespace
}  // namespace nx::pl

namespace nx::pl {
namespace {

// The rebuild beside a development tree: this test program, copied next to a stand-in
// tree, serves type 5 from a font without icons, which the tree's script replaces.
TEST(ButtonFontUpgrade, ChildServesTheRebuiltFont) {
  if (!std::getenv("FONT_TEST_CHILD")) GTEST_SKIP() << "run by RebuildsBesideADevelopmentTree";
  fs::path fonts = fs::path(plat::data_root()) / "fonts";
  Bytes five = read_shared_font(5);
  std::ifstream in(fonts / "shared_5.ttf", std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(file.size(), 1000u) << "the script's font replaced the file";
  EXPECT_GT(five.size(), file.size()) << "and it was remapped";
  EXPECT_EQ(font_map::table_checksum(five.data(), five.size()), 0xB1B0AFBAu);
}

TEST(ButtonFontUpgrade, RebuildsBesideADevelopmentTree) {
  if (std::getenv("FONT_TEST_CHILD")) GTEST_SKIP();
  fs::path root = fs::temp_directory_path() / ("nx_font_tree_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::path bin = root / "bin", tools = bin / "game-build" / "tools" / "fonts";
  fs::create_directories(tools);
  fs::create_directories(bin / "game-build" / "python");
  fs::create_directories(root / "data" / "fonts");
  fs::copy_file("/proc/self/exe", bin / "fonts_test");
  fs::permissions(bin / "fonts_test", fs::perms::owner_all);
  fs::create_symlink("/usr/bin/python3", bin / "game-build" / "python" / "python3");
  std::ofstream(tools / "make_button_font.py")
      << "import os, sys\n"
         "sys.dont_write_bytecode = True  # no cache beside the helper in the source tree\n"
         "sys.path.insert(0, " << '"' << NX_SOURCE_DIR << "/tests/fonts\")\n"
         "import font_tool\n"
         "with open(" << '"' << (root / "args").string() << "\", 'w') as f:\n"
         "    f.write(os.getcwd() + '\\n' + '\\n'.join(sys.argv[1:]) + '\\n')\n"
         "font_tool.make(sys.argv[sys.argv.index('--out') + 1])\n";
  std::ofstream(root / "data" / "fonts" / "shared_5.ttf") << "no icons here";

  setenv("FONT_TEST_CHILD", "1", 1);
  setenv("NX_DATA_ROOT", (root / "data").c_str(), 1);
  int code = plat::run_and_wait((bin / "fonts_test").string(), {"--gtest_filter=ButtonFontUpgrade.ChildServesTheRebuiltFont"});
  unsetenv("FONT_TEST_CHILD");
  unsetenv("NX_DATA_ROOT");
  EXPECT_EQ(code, 0);
  std::ifstream args(root / "args");
  std::string cwd, base_flag, base, out_flag, out;
  std::getline(args, cwd);
  std::getline(args, base_flag);
  std::getline(args, base);
  std::getline(args, out_flag);
  std::getline(args, out);
  EXPECT_EQ(cwd, bin.string());
  EXPECT_EQ(base_flag, "--base");
  EXPECT_TRUE(fs::is_regular_file(base)) << base;
  EXPECT_EQ(out_flag, "--out");
  EXPECT_EQ(out, (root / "data" / "fonts" / "shared_5.ttf").string());
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace nx::pl
