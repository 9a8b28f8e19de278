// "profiles.txt" is replaced in one step: a save that fails at any step leaves the old
// file whole, two processes saving at once and killed at any moment leave a whole file,
// and a damaged file beside a good backup loads the backup. Failures are injected by
// interposing the C library calls a save makes.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/os/plat.h"
#include "services/profiles.h"
#include "tests/support/child.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using nx::profiles::Database;
using nx::profiles::User;
using nx::test::read_file;
using nx::test::TempDir;
using nx::test::write_file;

namespace {

enum class Fail { none, create, write, sync, close, rename };
std::atomic<Fail> g_fail{Fail::none};

template <class F>
F* real(const char* name) {
  return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C library calls a save makes, failing on request.
extern "C" {
int mkostemp(char* name, int flags) {
  if (g_fail == Fail::create) {
    errno = EACCES;
    return -1;
  }
  static auto* fn = real<int(char*, int)>("mkostemp");
  return fn(name, flags);
}
// Fails after writing half, as a full disk does.
size_t fwrite(const void* data, size_t size, size_t count, FILE* f) {
  static auto* fn = real<size_t(const void*, size_t, size_t, FILE*)>("fwrite");
  if (g_fail == Fail::write && f != stdout && f != stderr) {
    fn(data, size, count / 2, f);
    errno = ENOSPC;
    return count / 2;
  }
  return fn(data, size, count, f);
}
int fsync(int fd) {
  if (g_fail == Fail::sync) {
    errno = EIO;
    return -1;
  }
  static auto* fn = real<int(int)>("fsync");
  return fn(fd);
}
int fclose(FILE* f) {
  static auto* fn = real<int(FILE*)>("fclose");
  int r = fn(f);
  if (g_fail == Fail::close) {
    errno = EIO;
    return EOF;
  }
  return r;
}
int rename(const char* from, const char* to) noexcept {
  if (g_fail == Fail::rename) {
    errno = EXDEV;
    return -1;
  }
  static auto* fn = real<int(const char*, const char*)>("rename");
  return fn(from, to);
}
}

namespace {

User user(nx::u64 hi, nx::u64 lo, std::string nick) {
  User u;
  u.uid_hi = hi;
  u.uid_lo = lo;
  u.nickname = std::move(nick);
  return u;
}

Database two_users(const std::string& second) {
  Database db;
  db.users.push_back(user(5, 6, second));
  db.selected = 1;
  return db;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Store {
  TempDir dir;
  fs::path root = dir.path();
  std::string file = dir / "user/profiles.txt";
};

}  // namespace

TEST(ProfileSave, AFailedStepLeavesTheOldFileWhole) {
  const std::pair<Fail, const char*> steps[] = {{Fail::create, "create"}, {Fail::write, "write"},
                                                {Fail::sync, "sync"},     {Fail::close, "close"},
                                                {Fail::rename, "rename"}};
  for (const auto& [step, name] : steps) {
    SCOPED_TRACE(name);
    Store s;
    ASSERT_TRUE(nx::profiles::save(s.root, two_users("Old")));
    const std::string old = read_file(s.file);
    g_fail = step;
    const bool saved = nx::profiles::save(s.root, two_users("New name, longer than the old"));
    g_fail = Fail::none;
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_file(s.file), old);
    EXPECT_EQ(nx::profiles::load(s.root).users[1].nickname, "Old");
    EXPECT_EQ(names_in(s.root / "user"), std::vector<std::string>{"profiles.txt"});  // nothing left behind
    ASSERT_TRUE(nx::profiles::save(s.root, two_users("Later")));
    EXPECT_EQ(nx::profiles::load(s.root).users[1].nickname, "Later");
  }
}

// An empty or damaged file beside a good backup (a save stopped half way, an older
// program's backup): the backup is loaded, and the store stays writable as when the
// file is missing.
TEST(ProfileSave, DamagedFileBesideAGoodBackupLoadsTheBackup) {
  for (const char* damaged : {"", "garbage", "TESSARINE_PROFILES_1 1 2\n4e58485553455231 1 \"Tov"}) {
    SCOPED_TRACE(damaged);
    Store s;
    ASSERT_TRUE(nx::profiles::save(s.root, two_users("Backed up")));
    fs::rename(s.file, s.file + ".bak");
    write_file(s.file, damaged);
    Database db = nx::profiles::load(s.root);
    ASSERT_EQ(db.users.size(), 2u);
    EXPECT_EQ(db.users[1].nickname, "Backed up");
    EXPECT_EQ(db.selected, 1u);
    EXPECT_TRUE(db.writable);
    ASSERT_TRUE(nx::profiles::save(s.root, db));
    EXPECT_EQ(nx::profiles::load(s.root).users[1].nickname, "Backed up");
  }
}

namespace {

struct Saver {
  std::string root;
  char tag;
};

// Saves in a loop, each time a store of its own tag, for at most 30 s.
void save_forever(void* arg) {
  const Saver& s = *static_cast<const Saver*>(arg);
  const std::uint64_t end = nx::plat::monotonic_ns() + 30'000'000'000ull;
  for (unsigned n = 0; nx::plat::monotonic_ns() < end; ++n)
    nx::profiles::save(s.root, two_users(std::string(1, s.tag) + std::to_string(n)));
}

}  // namespace

// Two processes saving at once, killed at random moments: every time, the file that is
// left is a whole store of one of them.
TEST(ProfileSave, TwoProcessesKilledWhileSavingLeaveAWholeFile) {
  Store s;
  ASSERT_TRUE(nx::profiles::save(s.root, two_users("start")));
  Saver a{s.root.string(), 'A'}, b{s.root.string(), 'B'};
  std::mt19937 rng(7);
  int damaged = 0;
  for (int cycle = 0; cycle < 200; ++cycle) {
    const int pa = nx::test::fork_running(save_forever, &a);
    const int pb = nx::test::fork_running(save_forever, &b);
    ASSERT_GT(pa, 0);
    ASSERT_GT(pb, 0);
    nx::plat::sleep_ns(std::int64_t(rng() % 3000) * 1000);
    nx::test::kill_and_reap(pa);
    nx::test::kill_and_reap(pb);
    Database db = nx::profiles::load(s.root);
    if (!db.writable || db.users.size() != 2) {
      ++damaged;
      ADD_FAILURE() << "cycle " << cycle << ": \"" << read_file(s.file) << "\"";
      fs::remove(s.file);
      ASSERT_TRUE(nx::profiles::save(s.root, two_users("repaired")));
    }
  }
  EXPECT_EQ(damaged, 0);
}
