// Mount table, splitting and resolution, and paths that try to leave their mount.
#include <gtest/gtest.h>

#include <filesystem>

#include "services/fs_files.h"
#include "services/fs_paths.h"
#include "services/hle_fs.h"
#include "tests/fs/fs_fixture.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;
using namespace nx::fstest;
using nx::u64;

namespace {
// The tests take nx::g_fs around every direct call to nx::resolve, as the mods test does around
// nx::mod_roots; an empty path is how resolve reports a guest path it refuses or cannot place.
fs::path resolve_locked(const std::string& guest) {
  std::lock_guard<std::mutex> lock(nx::g_fs);
  return nx::resolve(guest);
}
}  // namespace

TEST(FsPaths, SplitTakesMountAndRestWithoutLeadingSeparators) {
  // The cases show split cutting at the first ':' only ("a:b:c" keeps "b:c"), dropping every
  // leading '/' or '\' from the rest while inner backslashes stay, and giving an empty mount and
  // rest to a string with no ':' at all.
  struct Case { const char* guest; const char* mount; const char* rest; } cases[] = {
      {"rom:/a/b.bin", "rom", "a/b.bin"}, {"rom:a/b.bin", "rom", "a/b.bin"},
      {"rom://a/b.bin", "rom", "a/b.bin"}, {"rom:\\/a\\b", "rom", "a\\b"},
      {"save:", "save", ""},              {":x", "", "x"},
      {"a:b:c", "a", "b:c"},              {"no/colon/here", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [mount, rest] = nx::split(c.guest);
    EXPECT_EQ(mount, c.mount) << c.guest;
    EXPECT_EQ(rest, c.rest) << c.guest;
  }
}

TEST(FsPaths, VirtualKeyIsNormalLowerCaseWithForwardSlashes) {
  EXPECT_EQ(nx::virtual_key("Data/RomFS"), "data/romfs");
  // "." is dropped, "b/.." cancels out and the letters fold to lower case, leaving "a/c.bin".
  EXPECT_EQ(nx::virtual_key("a/./b/../C.BIN"), "a/c.bin");
  EXPECT_EQ(nx::virtual_key("Dir\\Name.TXT"), "dir/name.txt");
  EXPECT_EQ(nx::virtual_key("\xC3\x84.bin"), "\xC3\x84.bin");  // only ASCII letters change
}

TEST(FsPaths, ResolutionOfMountsSeparatorsAndCase) {
  mount_rom_and_save();
  // only_base.bin exists only in the extracted content, so no mod can answer for it and the base
  // path is what resolve must return.
  fs::path base = nx::host_path(root()) / "extract/romfs";
  EXPECT_EQ(resolve_locked("rom:/data/only_base.bin"), base / "data/only_base.bin");
  EXPECT_EQ(resolve_locked("rom:data/only_base.bin"), resolve_locked("rom:/data/only_base.bin"));
  EXPECT_EQ(resolve_locked("rom://data/only_base.bin"), resolve_locked("rom:/data/only_base.bin"));
  EXPECT_EQ(resolve_locked("save:slot.dat"), nx::host_path(save_dir()) / "slot.dat");
  // Mount names are compared exactly, so "Rom" is an unknown mount and resolves to nothing, like
  // "nomount".
  EXPECT_TRUE(resolve_locked("Rom:data/only_base.bin").empty());  // names are case-sensitive
  EXPECT_TRUE(resolve_locked("nomount:data/only_base.bin").empty());
  EXPECT_TRUE(resolve_locked("data/only_base.bin").empty());  // no "" mount yet
  EXPECT_EQ(content("nomount:data/only_base.bin"), "<not found>");

  // MountRom with a null name makes the "" mount, which a path without ':' reaches
  // (as its root: such a path has no rest either).
  EXPECT_EQ(call(nx::MountRom, {0}), 0u);
  // By the split cases, a path with no ':' has mount "" and an empty rest, so it lands on the
  // content root itself; lexically_normal lets the root with a trailing separator compare equal.
  EXPECT_EQ(resolve_locked("data/same.bin").lexically_normal(), (base / "").lexically_normal());
  // An explicit ":" gives mount "" a real rest, and the mod overlay still answers first.
  EXPECT_EQ(content(":data/same.bin"), "alpha-same");
}

TEST(FsPaths, PathsNeverLeaveTheirMount) {
  mount_rom_and_save();
  // root()/x lies outside both mounts; its bytes are compared after every call below to show none
  // of them reached it.
  const std::string before = read(root() + "/x");
  const char* escapes[] = {"save:../..", "save:../../x", "rom:../../x", "rom:data/../../../x",
                           "save:a/../../../x", "save:..", "rom:data/..", "save:a\\..\\..\\..\\x",
                           "rom:data/sub/../../../../x"};
  for (const char* guest : escapes) {
    SCOPED_TRACE(guest);
    // Even "rom:data/..", which would come back to the mount root, resolves to nothing, and
    // mod_paths offers no second way out.
    EXPECT_TRUE(resolve_locked(guest).empty());
    EXPECT_TRUE(nx::mod_paths(guest).empty());
    u64 handle = 0;
    // Every entry point returns 0x202 and leaves its output untouched: type keeps its 7 and the
    // directory handle stays 0.
    EXPECT_EQ(call(nx::OpenFile, {ptr(&handle), ptr(guest), 3}), 0x202u);
    EXPECT_EQ(call(nx::CreateFile, {ptr(guest), 4}), 0x202u);
    EXPECT_EQ(call(nx::DeleteFile, {ptr(guest)}), 0x202u);
    EXPECT_EQ(call(nx::CreateDirectory, {ptr(guest)}), 0x202u);
    EXPECT_EQ(call(nx::DeleteDirectoryRecursively, {ptr(guest)}), 0x202u);
    nx::u32 type = 7;
    EXPECT_EQ(call(nx::GetEntryType, {ptr(&type), ptr(guest)}), 0x202u);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(call(nx::OpenDirectory, {ptr(&handle), ptr(guest), 3}), 0x202u);
    EXPECT_EQ(handle, 0u);
  }
  EXPECT_EQ(read(root() + "/x"), before);
  // The recursive deletes did not remove either mount's own folder.
  EXPECT_TRUE(fs::is_directory(root() + "/extract/romfs/data"));
  EXPECT_TRUE(fs::is_directory(save_dir() + ""));
  // Names that merely contain dots stay ordinary names.
  EXPECT_FALSE(resolve_locked("save:..hidden/a..b").empty());
  EXPECT_TRUE(nx::lies_within(resolve_locked("save:./a/./b"), nx::host_path(save_dir())));
}

TEST(FsPaths, MountFunctions) {
  mount_rom_and_save();
  u64 size = 0;
  EXPECT_EQ(call(nx::QueryMountRomCacheSize, {ptr(&size)}), 0u);
  // QueryMountRomCacheSize reports a fixed 4096 here.
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(call(nx::MountCacheStorage, {ptr("cache"), 3}), 0u);
  EXPECT_TRUE(fs::is_directory(root() + "/user/cache3"));
  // The index 0xFFFFFFFF is taken as a signed -1, hence the folder "cache-1".
  EXPECT_EQ(call(nx::MountCacheStorage, {ptr("cacheneg"), 0xFFFFFFFFu}), 0u);
  EXPECT_TRUE(fs::is_directory(root() + "/user/cache-1"));
  EXPECT_NE(log_text().find("fs: mounted cache: -> " + root() + "/user/cache3\n"), std::string::npos);
  EXPECT_EQ(call(nx::CreateFile, {ptr("cache:c.bin"), 2}), 0u);
  // CreateFile with size 2 makes a file of two zero bytes.
  EXPECT_EQ(read(root() + "/user/cache3/c.bin"), std::string(2, '\0'));

  u64 list = 0;
  EXPECT_EQ(call(nx::OpenCacheStorageList, {ptr(&list)}), 0u);
  EXPECT_EQ(list, 1u);
  nx::s32 count = 9;
  // count, preset to 9, is overwritten with 0: the list holds no entries.
  EXPECT_EQ(call(nx::ReadCacheStorageList, {ptr(&count), 0, 1, 4}), 0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(call(nx::IsSaveDataExisting, {0}), 1u);
  EXPECT_EQ(call(nx::EnsureSaveData, {0}), 0u);

  // Unmount ends the name; a ROM name keeps its overlay when mounted again elsewhere.
  EXPECT_EQ(call(nx::MountRom, {ptr("rom2")}), 0u);
  EXPECT_EQ(call(nx::Unmount, {ptr("rom2")}), 0u);
  EXPECT_EQ(content("rom2:data/same.bin"), "<not found>");
  EXPECT_EQ(call(nx::Unmount, {ptr("never-mounted")}), 0u);
  // The name "rom2", now a cache-storage mount, still finds alpha's data/same.bin through the
  // overlay it had as a ROM name.
  EXPECT_EQ(call(nx::MountCacheStorage, {ptr("rom2"), 4}), 0u);
  EXPECT_EQ(content("rom2:data/same.bin"), "alpha-same");
}
