// The replaced functions reached the way recompiled code reaches them: through their
// thunk addresses, with arguments in guest memory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "runtime/hle.h"
#include "runtime/memory.h"
#include "services/fs_files.h"
#include "tests/fs/fs_fixture.h"

using namespace nx;
using nx::fstest::root;
using nx::fstest::save_dir;

namespace {

const char* const kNames[] = {
    "_ZN2nn2fs8MountRomEPKcPvm",
    "_ZN2nn2fs8MountRomEPKc",
    "_ZN2nn2fs22QueryMountRomCacheSizeEPm",
    "_ZN2nn2fs13MountSaveDataEPKcRKNS_7account3UidE",
    "_ZN2nn2fs14EnsureSaveDataERKNS_7account3UidE",
    "_ZN2nn2fs18IsSaveDataExistingERKNS_7account3UidE",
    "_ZN2nn2fs17MountCacheStorageEPKci",
    "_ZN2nn2fs20OpenCacheStorageListEPNS0_22CacheStorageListHandleE",
    "_ZN2nn2fs20ReadCacheStorageListEPiPNS0_16CacheStorageInfoENS0_22CacheStorageListHandleEi",
    "_ZN2nn2fs21CloseCacheStorageListENS0_22CacheStorageListHandleE",
    "_ZN2nn2fs18CreateCacheStorageEill",
    "_ZN2nn2fs18DeleteCacheStorageEi",
    "_ZN2nn2fs7UnmountEPKc",
    "_ZN2nn2fs8OpenFileEPNS0_10FileHandleEPKci",
    "_ZN2nn2fs9CloseFileENS0_10FileHandleE",
    "_ZN2nn2fs8ReadFileEPmNS0_10FileHandleElPvm",
    "_ZN2nn2fs8ReadFileEPmNS0_10FileHandleElPvmRKNS0_10ReadOptionE",
    "_ZN2nn2fs8ReadFileENS0_10FileHandleElPvm",
    "_ZN2nn2fs9WriteFileENS0_10FileHandleElPKvmRKNS0_11WriteOptionE",
    "_ZN2nn2fs9FlushFileENS0_10FileHandleE",
    "_ZN2nn2fs11GetFileSizeEPlNS0_10FileHandleE",
    "_ZN2nn2fs11SetFileSizeENS0_10FileHandleEl",
    "_ZN2nn2fs10CreateFileEPKcl",
    "_ZN2nn2fs10DeleteFileEPKc",
    "_ZN2nn2fs15CreateDirectoryEPKc",
    "_ZN2nn2fs26DeleteDirectoryRecursivelyEPKc",
    "_ZN2nn2fs12GetEntryTypeEPNS0_18DirectoryEntryTypeEPKc",
    "_ZN2nn2fs13OpenDirectoryEPNS0_15DirectoryHandleEPKci",
    "_ZN2nn2fs13ReadDirectoryEPlPNS0_14DirectoryEntryENS0_15DirectoryHandleEl",
    "_ZN2nn2fs14CloseDirectoryENS0_15DirectoryHandleE",
    "_ZN2nn2fs22GetDirectoryEntryCountEPlNS0_15DirectoryHandleE",
    "_ZN2nn2fs6CommitEPKc",
    "_ZN2nn2fs25EnableGlobalFileDataCacheEPvm",
    "_ZN2nn2fs26DisableGlobalFileDataCacheEv",
};

// One guest thread's view: a register file and guest memory for its arguments.
struct Guest {
  CPU cpu{};
  Guest() {
    memory_init();
    root();
  }
  u64 text(const std::string& s) {
    u64 a = kernel_alloc(s.size() + 1, 16);
    std::memcpy(reinterpret_cast<void*>(a), s.c_str(), s.size() + 1);
    return a;
  }
  u64 block(u64 size) { return kernel_alloc(size, 16); }
  template <class T>
  T load(u64 a) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(a), sizeof v);
    return v;
  }
  // Calls the SDK function by its symbol as recompiled code does; returns x0.
  u64 operator()(const char* symbol, std::initializer_list<u64> args) {
    std::size_t i = 0;
    for (u64 a : args) cpu.x[i++] = a;
    cpu.x[0] = args.size() ? *args.begin() : 0xDEADDEADDEADDEAD;
    nx::call(cpu, hle_address(symbol));
    return cpu.x[0];
  }
};

}  // namespace

TEST(FsGuest, EveryFunctionIsRegisteredByItsSymbol) {
  for (const char* name : kNames) EXPECT_NE(hle_lookup(name), nullptr) << name;
}

TEST(FsGuest, FilesThroughThunksWithGuestMemory) {
  Guest g;
  EXPECT_EQ(g("_ZN2nn2fs8MountRomEPKcPvm", {g.text("rom"), g.block(4096), 4096}), 0u);
  u64 uid = g.block(16);  // any user: the save mount is the run's profile
  EXPECT_EQ(g("_ZN2nn2fs13MountSaveDataEPKcRKNS_7account3UidE", {g.text("save"), uid}), 0u);

  u64 out = g.block(8), count = g.block(8), buffer = g.block(64);
  ASSERT_EQ(g("_ZN2nn2fs8OpenFileEPNS0_10FileHandleEPKci", {out, g.text("rom:/data/same.bin"), 1}), 0u);
  u64 h = g.load<u64>(out);
  EXPECT_EQ(g("_ZN2nn2fs8ReadFileEPmNS0_10FileHandleElPvmRKNS0_10ReadOptionE", {count, h, 0, buffer, 64, 0}),
            0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), g.load<u64>(count)), "alpha-same");
  EXPECT_EQ(g("_ZN2nn2fs8ReadFileENS0_10FileHandleElPvm", {h, 0, buffer, 64}), 0x202u);
  EXPECT_EQ(g("_ZN2nn2fs8ReadFileENS0_10FileHandleElPvm", {h, 6, buffer, 4}), 0u);
  EXPECT_EQ(g("_ZN2nn2fs11GetFileSizeEPlNS0_10FileHandleE", {out, h}), 0u);
  EXPECT_EQ(g.load<s64>(out), 10);
  EXPECT_EQ(g("_ZN2nn2fs9WriteFileENS0_10FileHandleElPKvmRKNS0_11WriteOptionE", {h, 0, buffer, 4, 0}),
            0x202u);  // game content
  g("_ZN2nn2fs9CloseFileENS0_10FileHandleE", {h});
  EXPECT_EQ(g("_ZN2nn2fs8ReadFileENS0_10FileHandleElPvm", {h, 0, buffer, 4}), 0x2EE202u);
  EXPECT_EQ(g("_ZN2nn2fs9WriteFileENS0_10FileHandleElPKvmRKNS0_11WriteOptionE", {h, 0, buffer, 4, 0}),
            0x2EE202u);

  for (const char* escape : {"save:../..", "rom:../../x", "nowhere:a"})
    EXPECT_EQ(g("_ZN2nn2fs8OpenFileEPNS0_10FileHandleEPKci", {out, g.text(escape), 1}), 0x202u)
        << escape;
  EXPECT_EQ(g("_ZN2nn2fs26DeleteDirectoryRecursivelyEPKc", {g.text("save:/")}), 0x202u);
  EXPECT_TRUE(std::filesystem::is_directory(save_dir()));

  EXPECT_EQ(g("_ZN2nn2fs10CreateFileEPKcl", {g.text("save:g.bin"), 3}), 0u);
  EXPECT_EQ(g("_ZN2nn2fs10CreateFileEPKcl", {g.text("save:g.bin"), 3}), 0x402u);
  EXPECT_EQ(g("_ZN2nn2fs15CreateDirectoryEPKc", {g.text("save:g.bin")}), 0x402u);
  u64 type = g.block(8);
  std::memset(reinterpret_cast<void*>(type), 0xFF, 8);
  EXPECT_EQ(g("_ZN2nn2fs12GetEntryTypeEPNS0_18DirectoryEntryTypeEPKc", {type, g.text("save:g.bin")}), 0u);
  EXPECT_EQ(g.load<u64>(type), 0xFFFFFFFF00000001u);  // a 32-bit value, nothing more
  EXPECT_EQ(g("_ZN2nn2fs26DisableGlobalFileDataCacheEv", {}), 0u);
}

TEST(FsGuest, DirectoryEntriesAre784BytesInGuestMemory) {
  Guest g;
  g("_ZN2nn2fs8MountRomEPKc", {g.text("rom")});
  u64 out = g.block(8), count = g.block(8);
  ASSERT_EQ(g("_ZN2nn2fs13OpenDirectoryEPNS0_15DirectoryHandleEPKci", {out, g.text("rom:data/sub"), 3}), 0u);
  u64 h = g.load<u64>(out);
  EXPECT_EQ(g("_ZN2nn2fs22GetDirectoryEntryCountEPlNS0_15DirectoryHandleE", {count, h}), 0u);
  EXPECT_EQ(g.load<s64>(count), 1);
  u64 entries = g.block(2 * kDirEntrySize);
  std::memset(reinterpret_cast<void*>(entries), 0xAB, 2 * kDirEntrySize);
  EXPECT_EQ(g("_ZN2nn2fs13ReadDirectoryEPlPNS0_14DirectoryEntryENS0_15DirectoryHandleEl", {count, entries, h, 2}),
            0u);
  ASSERT_EQ(g.load<s64>(count), 1);
  const u8* e = reinterpret_cast<const u8*>(entries);
  EXPECT_STREQ(reinterpret_cast<const char*>(e), "x.txt");
  for (std::size_t i = 5; i < kDirEntryTypeOffset; ++i) ASSERT_EQ(e[i], 0) << i;
  EXPECT_EQ(e[kDirEntryTypeOffset], 1);
  EXPECT_EQ(g.load<s64>(entries + kDirEntrySizeOffset), 1);
  EXPECT_EQ(e[kDirEntrySize], 0xAB);  // the second record is untouched
  g("_ZN2nn2fs14CloseDirectoryENS0_15DirectoryHandleE", {h});
  EXPECT_EQ(g("_ZN2nn2fs13ReadDirectoryEPlPNS0_14DirectoryEntryENS0_15DirectoryHandleEl", {count, entries, h, 2}),
            0x2EE202u);
}
