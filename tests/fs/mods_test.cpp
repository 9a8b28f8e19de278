// Mod discovery, precedence over the extracted content, and links out of mods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "services/fs_files.h"
#include "services/fs_paths.h"
#include "services/hle_fs.h"
#include "tests/fs/fs_fixture.h"

namespace fs = std::filesystem;
using namespace nx::fstest;
using nx::u64;

namespace {
std::string mods_lines() {
  std::string out, text = log_text();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    if (line.rfind("mods: ", 0) == 0 && line.find(" from ") == std::string::npos) out += line + "\n";
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}
const char* aspect() {
  const char* a = std::getenv("NX_ASPECT_PROFILE");
  return a ? a : "";
}
}  // namespace

TEST(FsMods, DiscoveryFindsEachEnabledModsRomfsOnce) {
  if (*aspect()) GTEST_SKIP() << "the ultrawide mods change the list";
  mount_rom_and_save();
  std::vector<fs::path> roots;
  {
    std::lock_guard<std::mutex> lock(nx::g_fs);
    roots = nx::mod_roots();
  }
  std::string m = root() + "/mods/";
  std::vector<fs::path> expected = {m + "00-uw-map-hud-32-9/romfs", m + "05-escape/romfs",
                                    m + "10-alpha/romfs", m + "20-beta/deep/er/still/RomFS"};
  EXPECT_EQ(roots, expected);
  EXPECT_EQ(mods_lines(),
            "mods: 00-uw-map-hud-32-9\n"
            "mods: 05-escape\n"
            "mods: 06-linkroot: no romfs folder, skipped\n"
            "mods: 10-alpha\n"
            "mods: 20-beta\n"
            "mods: 30-noromfs: no romfs folder, skipped\n");
  // Found once: more lookups add no lines.
  std::string before = mods_lines();
  content("rom:data/beta_only.bin");
  EXPECT_EQ(mods_lines(), before);
}

TEST(FsMods, PrecedenceOfModsOverContent) {
  mount_rom_and_save();
  struct Case { const char* guest; const char* expected; } cases[] = {
      {"rom:data/same.bin", "alpha-same"},        // the first mod by name wins
      {"rom:/data/beta_only.bin", "beta-only"},    // romfs three levels down, any case
      {"rom:data/only_base.bin", "base-only"},
      {"rom:data/Shared.bin", "base-shared"},      // names are exact on this host
      {"rom:data/shared.bin", "alpha-shared-lower"},
      {"rom:data/plain.bin", "base-plain"},        // a mod folder does not hide a file
      {"rom:data/disabled_only.bin", "<not found>"},
      {"rom:data/escape_own.bin", "escape-own"},
  };
  for (const auto& c : cases) EXPECT_EQ(content(c.guest), c.expected) << c.guest;
}

TEST(FsMods, OverrideIsLoggedOncePerPath) {
  mount_rom_and_save();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(content("rom:data/same.bin"), "alpha-same");
  content("rom:/data/same.bin");  // the same rest after splitting
  std::string line = "mods: data/same.bin from " + root() + "/mods/10-alpha/romfs/data/same.bin\n";
  std::string text = log_text();
  std::size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(line, first + 1), std::string::npos);
}

TEST(FsMods, LinksOutOfAModAreNeverFollowed) {
  mount_rom_and_save();
  EXPECT_EQ(content("rom:data/link.bin"), "base-link");  // the mod's link loses to the base
  EXPECT_EQ(content("rom:data/leak.bin"), "<not found>");
  EXPECT_EQ(content("rom:secret.bin"), "<not found>");  // the linked romfs is no root
  EXPECT_EQ(content("rom:outdir/secret.bin"), "<not found>");  // nor a linked folder in a mod
  u64 dir = 0;
  EXPECT_EQ(call(nx::OpenDirectory, {ptr(&dir), ptr("rom:outdir"), 3}), 0x202u);
  ASSERT_EQ(call(nx::OpenDirectory, {ptr(&dir), ptr("rom:data"), 3}), 0u);
  std::vector<char> records(64 * nx::kDirEntrySize);
  nx::s64 n = 0;
  call(nx::ReadDirectory, {ptr(&n), ptr(records.data()), dir, 64});
  for (nx::s64 i = 0; i < n; ++i) EXPECT_STRNE(&records[i * nx::kDirEntrySize], "leak.bin");
  call(nx::CloseDirectory, {dir});
}

// Run once per NX_ASPECT_PROFILE value (unset, "21:9", "32:9") as separate entries.
TEST(FsMods, UltrawideModsFollowTheAspectProfile) {
  mount_rom_and_save();
  std::string a = aspect();
  // Unset: the '-' decides, as for any mod. Set: only the matching pair counts.
  bool take21 = a == "21:9", take32 = a.empty() || a == "32:9";
  EXPECT_EQ(content("rom:data/uw.bin"), take21 ? "uw21" : take32 ? "uw32" : "<not found>");
  std::string lines = mods_lines();
  EXPECT_EQ(lines.find("mods: -00-uw-map-hud-21-9\n") != std::string::npos, take21);
  EXPECT_EQ(lines.find("mods: 00-uw-map-hud-32-9\n") != std::string::npos, take32);
}
