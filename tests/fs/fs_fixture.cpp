#include "tests/fs/fs_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "services/fs_paths.h"
#include "services/hle_fs.h"
#include "tests/support/child.h"

namespace nx::fstest {
namespace fs = std::filesystem;

namespace {

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  test::write_file(path, text);
}

std::string build() {
  static test::TempDir dir;
  const std::string r = dir.path();
  const std::string base = r + "/extract/romfs/";
  put(base + "data/Shared.bin", "base-shared");
  put(base + "data/only_base.bin", "base-only");
  put(base + "data/same.bin", "base-same");
  put(base + "data/plain.bin", "base-plain");
  put(base + "data/link.bin", "base-link");
  put(base + "data/sub/x.txt", "x");
  std::string big(1 << 20, 0);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 131 + i / 7) & 0xFF);
  put(base + "big.bin", big);
  put(base + "music/theme.bwav", std::string(4096, 'm'));
  put(r + "/x", "outside the mounts");
  put(r + "/outside/secret.bin", "secret");

  const std::string mods = r + "/mods/";
  put(mods + "10-alpha/romfs/data/same.bin", "alpha-same");
  put(mods + "10-alpha/romfs/data/shared.bin", "alpha-shared-lower");
  put(mods + "10-alpha/romfs/data/only_mods/m.txt", "mod-dir-file");
  put(mods + "10-alpha/romfs/data/plain.bin/inner.txt", "a folder, not a file");
  // Three levels down, in another letter case.
  put(mods + "20-beta/deep/er/still/RomFS/data/same.bin", "beta-same");
  put(mods + "20-beta/deep/er/still/RomFS/data/beta_only.bin", "beta-only");
  // No romfs within reach: one a level too deep.
  put(mods + "30-noromfs/readme.txt", "no content");
  put(mods + "30-noromfs/a/b/c/d/romfs/data/same.bin", "too-deep");
  put(mods + "-40-disabled/romfs/data/same.bin", "disabled-same");
  put(mods + "-40-disabled/romfs/data/disabled_only.bin", "disabled-only");
  // Links out of a mod: a file, and the romfs folder itself.
  fs::create_directories(mods + "05-escape/romfs/data");
  fs::create_symlink(r + "/outside/secret.bin", mods + "05-escape/romfs/data/link.bin");
  fs::create_symlink(r + "/outside/secret.bin", mods + "05-escape/romfs/data/leak.bin");
  put(mods + "05-escape/romfs/data/escape_own.bin", "escape-own");
  fs::create_directory_symlink(r + "/outside", mods + "05-escape/romfs/outdir");
  fs::create_directories(mods + "06-linkroot");
  fs::create_directory_symlink(r + "/outside", mods + "06-linkroot/romfs");
  // Ultrawide mods: the aspect profile decides, not the '-'.
  put(mods + "-00-uw-map-hud-21-9/romfs/data/uw.bin", "uw21");
  put(mods + "00-uw-map-hud-32-9/romfs/data/uw.bin", "uw32");

  // The selected profile is not the default user, so its saves have their own folder.
  put(r + "/user/profiles.txt",
      "TESSARINE_PROFILES_1 1 2\n4e58485553455231 1 \"Tovrin\" \"\"\n"
      "5555666677778888 1111222233334444 \"Second\" \"\"\n");

  setenv("NX_DATA_ROOT", r.c_str(), 1);
  setenv("NX_LOG", (r + "/nx.log").c_str(), 1);
  return r;
}

}  // namespace

const std::string& root() {
  static const std::string r = build();
  return r;
}

std::string save_dir() { return root() + "/user/profiles/55556666777788881111222233334444/save"; }

std::string log_text() { return test::read_file(root() + "/nx.log"); }
std::string read(const std::string& path) { return test::read_file(path); }

u64 call(HostFn fn, std::initializer_list<u64> args) {
  CPU cpu{};
  std::size_t i = 0;
  for (u64 a : args) cpu.x[i++] = a;
  fn(cpu);
  return cpu.x[0];
}

void mount_rom_and_save() {
  root();
  call(MountRom, {ptr("rom"), 0, 0});
  const u64 other_user[2] = {1, 0x4E58485553455231};  // the game may name any user
  call(MountSaveData, {ptr("save"), ptr(other_user)});
}

u64 open(const std::string& guest, int mode) {
  u64 handle = 0;
  if (call(OpenFile, {ptr(&handle), ptr(guest.c_str()), u64(mode)}) != 0) return 0;
  return handle;
}

std::string content(const std::string& guest) {
  u64 h = open(guest);
  if (!h) return "<not found>";
  std::string out(4096, 0);
  u64 n = 0;
  EXPECT_EQ(call(ReadFileOut, {ptr(&n), h, 0, ptr(out.data()), out.size()}), 0u);
  call(CloseFile, {h});
  out.resize(n);
  return out;
}

std::vector<std::string> snapshot(const std::string& folder) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string line = it->path().string();
    if (it->is_symlink()) line += " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) line += " = " + test::read_file(it->path().string());
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace nx::fstest
