// Files and directories through the replaced functions: handles, listings, reads
// from many threads, saves, and every refused operation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "nvn/frame_timing.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "services/fs_files.h"
#include "services/fs_paths.h"
#include "services/hle_fs.h"
#include "tests/fs/fs_fixture.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using namespace nx::fstest;
using nx::s64;
using nx::u32;
using nx::u64;

namespace {

struct Listed {
  u32 type;
  s64 size;
};

u64 open_dir(const std::string& guest, int mode) {
  u64 h = 0;
  EXPECT_EQ(call(nx::OpenDirectory, {ptr(&h), ptr(guest.c_str()), u64(mode)}), 0u) << guest;
  return h;
}

std::map<std::string, Listed> list(const std::string& guest, int mode) {
  u64 h = open_dir(guest, mode);
  std::vector<char> records(64 * nx::kDirEntrySize, '\x55');
  s64 n = -1;
  EXPECT_EQ(call(nx::ReadDirectory, {ptr(&n), ptr(records.data()), h, 64}), 0u);
  std::map<std::string, Listed> out;
  for (s64 i = 0; i < n; ++i) {
    const char* r = &records[i * nx::kDirEntrySize];
    Listed e;
    std::memcpy(&e.type, r + nx::kDirEntryTypeOffset, 4);
    std::memcpy(&e.size, r + nx::kDirEntrySizeOffset, 8);
    EXPECT_TRUE(out.emplace(r, e).second) << "listed twice: " << r;
    EXPECT_EQ(r[769] | r[770] | r[771] | r[773] | r[774] | r[775], 0);
  }
  call(nx::CloseDirectory, {h});
  return out;
}

}  // namespace

TEST(FsFiles, MergedListingsHoldEachNameOnceBaseFirst) {
  mount_rom_and_save();
  auto both = list("rom:data", 3);
  std::map<std::string, std::pair<u32, s64>> got;
  for (auto& [name, e] : both) got[name] = {e.type, e.size};
  std::map<std::string, std::pair<u32, s64>> expected = {
      {"Shared.bin", {1, 11}},  // the base's name and size; the mod's shared.bin is the same key
      {"only_base.bin", {1, 9}}, {"same.bin", {1, 9}},  {"plain.bin", {1, 10}},
      {"link.bin", {1, 9}},      {"sub", {0, 0}},       {"only_mods", {0, 0}},
      {"beta_only.bin", {1, 9}}, {"escape_own.bin", {1, 10}},
      {"uw.bin", {1, 4}},
  };
  if (std::getenv("NX_ASPECT_PROFILE")) expected.erase("uw.bin");
  EXPECT_EQ(got, expected);
  // Directories only: the base's plain.bin is a file, so the mod's folder of that name shows.
  auto dirs = list("rom:data", 1);
  EXPECT_EQ(dirs.size(), 3u);
  EXPECT_TRUE(dirs.count("sub") && dirs.count("only_mods") && dirs.count("plain.bin"));
  for (auto& [name, e] : dirs) EXPECT_EQ(e.type, 0u) << name;
  auto files = list("rom:data", 2);
  EXPECT_EQ(files.size(), expected.size() - 2);
  for (auto& [name, e] : files) EXPECT_EQ(e.type, 1u) << name;
  // A folder that only a mod has opens too.
  auto mod_only = list("rom:/data/only_mods", 3);
  EXPECT_EQ(mod_only.size(), 1u);
  EXPECT_EQ(mod_only["m.txt"].size, 12);
  u64 h = 0;
  EXPECT_EQ(call(nx::OpenDirectory, {ptr(&h), ptr("rom:data/missing"), 3}), 0x202u);
  EXPECT_EQ(call(nx::OpenDirectory, {ptr(&h), ptr("rom:data/same.bin"), 3}), 0x202u);
}

TEST(FsFiles, ReadDirectoryHandsOutTheSnapshotInSteps) {
  mount_rom_and_save();
  u64 h = open_dir("rom:data", 3);
  s64 total = 0;
  EXPECT_EQ(call(nx::GetDirectoryEntryCount, {ptr(&total), h}), 0u);
  ASSERT_GE(total, 9);
  std::vector<char> records(4 * nx::kDirEntrySize);
  s64 n = -1;
  EXPECT_EQ(call(nx::ReadDirectory, {ptr(&n), ptr(records.data()), h, 0}), 0u);
  EXPECT_EQ(n, 0);
  s64 seen = 0;
  for (;;) {
    EXPECT_EQ(call(nx::ReadDirectory, {ptr(&n), ptr(records.data()), h, 4}), 0u);
    if (n == 0) break;
    EXPECT_LE(n, 4);
    seen += n;
  }
  EXPECT_EQ(seen, total);
  nx::test::write_file(root() + "/extract/romfs/data/late.bin", "late");  // the snapshot stays
  s64 again = 0;
  EXPECT_EQ(call(nx::GetDirectoryEntryCount, {ptr(&again), h}), 0u);
  EXPECT_EQ(again, total);
  fs::remove(root() + "/extract/romfs/data/late.bin");
  call(nx::CloseDirectory, {h});
  EXPECT_EQ(call(nx::ReadDirectory, {ptr(&n), ptr(records.data()), h, 4}), 0x2EE202u);
  EXPECT_EQ(call(nx::GetDirectoryEntryCount, {ptr(&again), h}), 0u);
  EXPECT_EQ(again, 0);
}

TEST(FsFiles, HandlesCountUpAcrossFilesAndDirectoriesAndInvalidOnesAreRefused) {
  mount_rom_and_save();
  u64 a = open("rom:data/same.bin");
  u64 d = open_dir("rom:data", 3);
  u64 b = open("rom:data/only_base.bin");
  EXPECT_EQ(d, a + 1);
  EXPECT_EQ(b, a + 2);
  call(nx::CloseFile, {a});
  call(nx::CloseFile, {a});  // closing twice does nothing
  u64 c = open("rom:data/same.bin");
  EXPECT_EQ(c, a + 3);

  char buf[8];
  u64 n = 99;
  s64 size = 0;
  EXPECT_EQ(call(nx::ReadFileOut, {ptr(&n), a, 0, ptr(buf), 8}), 0x2EE202u);
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(call(nx::ReadFile, {a, 0, ptr(buf), 8}), 0x2EE202u);
  EXPECT_EQ(call(nx::WriteFile, {a, 0, ptr(buf), 8, 0}), 0x2EE202u);
  EXPECT_EQ(call(nx::GetFileSize, {ptr(&size), a}), 0x2EE202u);
  EXPECT_EQ(call(nx::SetFileSize, {a, 4}), 0x2EE202u);
  EXPECT_EQ(call(nx::FlushFile, {a}), 0u);
  EXPECT_EQ(call(nx::GetFileSize, {ptr(&size), c}), 0u);
  EXPECT_EQ(size, 10);
  for (u64 h : {b, c}) call(nx::CloseFile, {h});
  call(nx::CloseDirectory, {d});
}

TEST(FsFiles, ReadsFromManyThreadsAtOnceAreCounted) {
  mount_rom_and_save();
  const std::string big = read(root() + "/extract/romfs/big.bin");
  u64 h = open("rom:big.bin");
  ASSERT_NE(h, 0u);
  u64 reads0 = nx::ft::g_counter[5].load(), bytes0 = nx::ft::g_counter[6].load();
  constexpr int kThreads = 8, kReads = 500;
  std::atomic<int> bad{0};
  std::atomic<u64> bytes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<char> buf(3000);
      for (int i = 0; i < kReads; ++i) {
        s64 off = s64(rng() % big.size());
        u64 n = 0;
        if (call(nx::ReadFileOut, {ptr(&n), h, u64(off), ptr(buf.data()), buf.size()}) != 0) ++bad;
        u64 want = std::min<u64>(buf.size(), big.size() - off);
        if (n != want || std::memcmp(buf.data(), big.data() + off, n) != 0) ++bad;
        bytes += n;
      }
    });
  for (auto& t : threads) t.join();
  call(nx::CloseFile, {h});
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GE(nx::ft::g_counter[5].load() - reads0, u64(kThreads) * kReads);
  EXPECT_GE(nx::ft::g_counter[6].load() - bytes0, bytes.load());
}

TEST(FsFiles, SavesAreWrittenAndReadBack) {
  mount_rom_and_save();
  EXPECT_EQ(call(nx::CreateDirectory, {ptr("save:slots")}), 0u);
  EXPECT_EQ(call(nx::CreateFile, {ptr("save:slots/0.dat"), 0}), 0u);
  EXPECT_EQ(fs::file_size(save_dir() + "/slots/0.dat"), 0u);
  u64 h = open("save:slots/0.dat", 3);
  ASSERT_NE(h, 0u);
  const std::string data = "hello, saves";
  EXPECT_EQ(call(nx::WriteFile, {h, 0, ptr(data.data()), data.size(), 0}), 0u);
  EXPECT_EQ(read(save_dir() + "/slots/0.dat"), data);  // each write reaches the file
  EXPECT_EQ(call(nx::WriteFile, {h, 7, ptr("S"), 1, 0}), 0u);
  EXPECT_EQ(call(nx::SetFileSize, {h, 20}), 0u);
  s64 size = 0;
  EXPECT_EQ(call(nx::GetFileSize, {ptr(&size), h}), 0u);
  EXPECT_EQ(size, 20);
  call(nx::CloseFile, {h});
  EXPECT_EQ(content("save:slots/0.dat"), "hello, Saves" + std::string(8, '\0'));

  // Mode 2 writes in place without truncating.
  h = open("save:/slots/0.dat", 2);
  EXPECT_EQ(call(nx::WriteFile, {h, 0, ptr("J"), 1, 0}), 0u);
  EXPECT_EQ(call(nx::SetFileSize, {h, 5}), 0u);
  call(nx::CloseFile, {h});
  EXPECT_EQ(content("save:slots/0.dat"), "Jello");

  u32 type = 9;
  EXPECT_EQ(call(nx::GetEntryType, {ptr(&type), ptr("save:slots")}), 0u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(call(nx::GetEntryType, {ptr(&type), ptr("save:slots/0.dat")}), 0u);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(call(nx::GetEntryType, {ptr(&type), ptr("save:slots/none")}), 0x202u);

  EXPECT_EQ(call(nx::CreateFile, {ptr("save:five.bin"), 5}), 0u);
  EXPECT_EQ(read(save_dir() + "/five.bin"), std::string(5, '\0'));
  EXPECT_EQ(call(nx::CreateFile, {ptr("save:five.bin"), 1}), 0x402u);
  EXPECT_EQ(call(nx::CreateFile, {ptr("save:slots"), 1}), 0x402u);
  EXPECT_EQ(call(nx::CreateFile, {ptr("save:nofolder/a.bin"), 1}), 0x202u);
  EXPECT_EQ(call(nx::CreateDirectory, {ptr("save:slots")}), 0x402u);
  EXPECT_EQ(call(nx::CreateDirectory, {ptr("save:five.bin")}), 0x402u);
  EXPECT_EQ(call(nx::CreateDirectory, {ptr("save:a/b")}), 0x202u);
  EXPECT_EQ(call(nx::DeleteDirectoryRecursively, {ptr("save:five.bin")}), 0x202u);
  EXPECT_EQ(call(nx::DeleteFile, {ptr("save:five.bin")}), 0u);
  EXPECT_EQ(call(nx::DeleteFile, {ptr("save:five.bin")}), 0x202u);
  EXPECT_EQ(call(nx::OpenFile, {ptr(&h), ptr("save:slots"), 1}), 0x202u);
  EXPECT_EQ(call(nx::DeleteDirectoryRecursively, {ptr("save:slots")}), 0u);
  EXPECT_FALSE(fs::exists(save_dir() + "/slots"));
  EXPECT_EQ(call(nx::Commit, {ptr("save")}), 0u);
}

// A size the host cannot give a new file: refused, and the file it made is removed, so
// the name is free for the next try.
TEST(FsFiles, CreateFileThatCannotTakeItsSizeLeavesNothing) {
  mount_rom_and_save();
  {
    // ext4 holds no file of 2^62 bytes; on a host file system that does, this failure
    // cannot happen.
    const std::string probe = save_dir() + "/probe";
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    bool holds = std::fseek(f, (1L << 62) - 1, SEEK_SET) == 0 && std::fputc(0, f) == 0;
    holds = std::fclose(f) == 0 && holds;
    fs::remove(probe);
    if (holds) GTEST_SKIP() << "the save folder's file system holds a file of 2^62 bytes";
  }
  EXPECT_EQ(call(nx::CreateFile, {ptr("save:huge.bin"), u64(1) << 62}), 0x202u);
  EXPECT_FALSE(fs::exists(save_dir() + "/huge.bin"));
  EXPECT_EQ(call(nx::CreateFile, {ptr("save:huge.bin"), 3}), 0u);
  EXPECT_EQ(read(save_dir() + "/huge.bin"), std::string(3, '\0'));
}

TEST(FsFiles, GameContentIsReadOnly) {
  mount_rom_and_save();
  const auto before_base = snapshot(root() + "/extract");
  const auto before_mods = snapshot(root() + "/mods");
  for (int mode : {2, 3, 6}) {
    for (const char* guest : {"rom:data/only_base.bin", "rom:data/same.bin"}) {  // base, mod
      SCOPED_TRACE(guest);
      u64 h = open(guest, mode);
      ASSERT_NE(h, 0u);
      EXPECT_EQ(call(nx::WriteFile, {h, 0, ptr("XXXX"), 4, 0}), 0x202u);
      EXPECT_EQ(call(nx::SetFileSize, {h, 0}), 0x202u);
      EXPECT_EQ(call(nx::FlushFile, {h}), 0u);
      call(nx::CloseFile, {h});
    }
  }
  const char* paths[] = {"rom:data/only_base.bin", "rom:data/same.bin", "rom:data/sub",
                         "rom:data/only_mods", "rom:data/new.bin", "rom:", "rom:data"};
  for (const char* guest : paths) {
    SCOPED_TRACE(guest);
    EXPECT_EQ(call(nx::CreateFile, {ptr(guest), 3}), 0x202u);
    EXPECT_EQ(call(nx::DeleteFile, {ptr(guest)}), 0x202u);
    EXPECT_EQ(call(nx::CreateDirectory, {ptr(guest)}), 0x202u);
    EXPECT_EQ(call(nx::DeleteDirectoryRecursively, {ptr(guest)}), 0x202u);
  }
  EXPECT_EQ(snapshot(root() + "/extract"), before_base);
  EXPECT_EQ(snapshot(root() + "/mods"), before_mods);
}

TEST(FsFiles, ShortTransfersAreFailures) {
  mount_rom_and_save();
  u64 h = open("rom:data/only_base.bin");  // 9 bytes
  char buf[16] = {};
  EXPECT_EQ(call(nx::ReadFile, {h, 0, ptr(buf), 9}), 0u);
  EXPECT_EQ(std::string(buf, 9), "base-only");
  EXPECT_EQ(call(nx::ReadFile, {h, 5, ptr(buf), 9}), 0x202u);  // 4 of 9
  EXPECT_EQ(call(nx::ReadFile, {h, 100, ptr(buf), 1}), 0x202u);
  EXPECT_EQ(call(nx::ReadFile, {h, 100, ptr(buf), 0}), 0u);
  u64 n = 99;
  EXPECT_EQ(call(nx::ReadFileOut, {ptr(&n), h, 100, ptr(buf), 4}), 0u);  // the count tells
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(call(nx::ReadFileOut, {ptr(&n), h, 5, ptr(buf), 16}), 0u);
  EXPECT_EQ(n, 4u);
  call(nx::CloseFile, {h});

  // A save opened for reading only takes no bytes: that is a failure, not success.
  ASSERT_EQ(call(nx::CreateFile, {ptr("save:ro.bin"), 0}), 0u);
  h = open("save:ro.bin", 1);
  EXPECT_EQ(call(nx::WriteFile, {h, 0, ptr("data"), 4, 0}), 0x202u);
  EXPECT_EQ(call(nx::WriteFile, {h, 0, ptr("data"), 0, 0}), 0u);
  call(nx::CloseFile, {h});
  EXPECT_EQ(fs::file_size(save_dir() + "/ro.bin"), 0u);
}

TEST(FsFiles, TheSaveMountsRootIsNeverDeleted) {
  mount_rom_and_save();
  ASSERT_EQ(call(nx::CreateFile, {ptr("save:keep.bin"), 1}), 0u);
  for (const char* guest : {"save:", "save:/", "save:.", "save://./", "save:\\"}) {
    SCOPED_TRACE(guest);
    EXPECT_EQ(call(nx::DeleteDirectoryRecursively, {ptr(guest)}), 0x202u);
    EXPECT_EQ(call(nx::DeleteFile, {ptr(guest)}), 0x202u);
  }
  EXPECT_TRUE(fs::exists(save_dir() + "/keep.bin"));
  // An empty save folder is still refused as a DeleteFile target.
  ASSERT_EQ(call(nx::MountCacheStorage, {ptr("empty"), 7}), 0u);
  EXPECT_EQ(call(nx::DeleteFile, {ptr("empty:")}), 0x202u);
  EXPECT_TRUE(fs::is_directory(root() + "/user/cache7"));
}

TEST(FsFiles, MissingAndUnknownPathsAreNotFound) {
  mount_rom_and_save();
  u64 h = 0;
  EXPECT_EQ(call(nx::OpenFile, {ptr(&h), ptr("rom:data/missing.bin"), 1}), 0x202u);
  EXPECT_EQ(call(nx::OpenFile, {ptr(&h), ptr("rom:data/sub"), 1}), 0x202u);
  EXPECT_EQ(call(nx::OpenFile, {ptr(&h), ptr("nowhere:a.bin"), 1}), 0x202u);
  EXPECT_EQ(call(nx::OpenFile, {ptr(&h), 0, 1}), 0x202u);
  EXPECT_EQ(h, 0u);
  // Not traced by default; the NX_TRACE_FS entry checks the traced lines.
  bool traced = std::getenv("NX_TRACE_FS") != nullptr;
  EXPECT_EQ(log_text().find("fs: OpenFile(rom:data/missing.bin) not found\n") != std::string::npos, traced);
  h = open("music/theme.bwav") ? 0 : open("rom:music/theme.bwav");
  ASSERT_NE(h, 0u);
  char buf[4];
  for (int i = 0; i < 100; ++i) call(nx::ReadFile, {h, u64(i), ptr(buf), 4});
  std::string text = log_text();
  for (int count : {1, 2, 3, 50, 100}) {
    std::string line = "fs: stream read #" + std::to_string(count) + " rom:music/theme.bwav at " +
                       std::to_string(count - 1) + "\n";
    EXPECT_EQ(text.find(line) != std::string::npos, traced) << line;
  }
  EXPECT_EQ(text.find("fs: stream read #4 "), std::string::npos);
  EXPECT_EQ(text.find("fs: OpenFile(rom:music/theme.bwav, 1) -> " + std::to_string(h) + "\n") !=
                std::string::npos,
            traced);
  call(nx::CloseFile, {h});
}

TEST(FsFiles, TraceSwitchLogsReadsAndSizes) {
  mount_rom_and_save();
  u64 h = open("rom:data/only_base.bin");
  char buf[16];
  u64 n = 0;
  s64 size = 0;
  nx::set_trace(true);  // as boot sets it for NX_TRACE=1
  call(nx::ReadFileOut, {ptr(&n), h, 3, ptr(buf), 16});
  call(nx::GetFileSize, {ptr(&size), h});
  nx::set_trace(false);
  call(nx::ReadFileOut, {ptr(&n), h, 4, ptr(buf), 16});
  call(nx::CloseFile, {h});
  std::string text = log_text();
  EXPECT_NE(text.find("fs: read rom:data/only_base.bin at 3 size 16 -> 6\n"), std::string::npos);
  EXPECT_NE(text.find("fs: size rom:data/only_base.bin = 9\n"), std::string::npos);
  EXPECT_EQ(text.find("fs: read rom:data/only_base.bin at 4"), std::string::npos);
}

// A read blocked behind the stream's lock: it is logged as slow, and closing the
// handle meanwhile does not pull the stream from under it.
TEST(FsFiles, SlowReadsAreLoggedAndOutliveAClose) {
  mount_rom_and_save();
  u64 h = open("rom:data/only_base.bin");
  ASSERT_NE(h, 0u);
  FILE* stream;
  {
    std::lock_guard<std::mutex> lock(nx::g_fs);
    stream = nx::g_files[h]->stream;
  }
  // Hold the stream's own lock so the read waits behind it.
  flockfile(stream);
  char got[4] = {};
  u64 got_n = 0;
  std::atomic<u32> reader_tid{0};
  std::thread reader([&] {
    reader_tid = nx::plat::current_thread_id();
    call(nx::ReadFileOut, {ptr(&got_n), h, 2, ptr(got), 4});
  });
  // Close only once the read holds the file; then, once it sleeps on the stream's lock
  // (its clock started), keep it there past the slow-read threshold (30 ms).
  bool holds = nx::test::wait_until([&] {
    std::lock_guard<std::mutex> lock(nx::g_fs);
    return nx::g_files.at(h).use_count() == 2;
  });
  call(nx::CloseFile, {h});
  bool blocked = holds && nx::test::wait_until([&] { return nx::test::thread_sleeps(reader_tid); });
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  funlockfile(stream);
  reader.join();
  ASSERT_TRUE(holds);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(got_n, 4u);
  EXPECT_EQ(std::string(got, 4), "se-o");
  std::string text = log_text();
  std::size_t at = text.find("fs: slow read rom:data/only_base.bin: 4 bytes at 2 took ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(text.find(" ms\n", at), std::string::npos);
  // A quick read logs nothing (only judged when this machine made it quick).
  u64 t0 = nx::plat::monotonic_ns();
  EXPECT_EQ(content("rom:data/only_base.bin"), "base-only");
  if (nx::plat::monotonic_ns() - t0 < 30'000'000)
    EXPECT_EQ(log_text().find("fs: slow read", at + 1), std::string::npos);
}
