// copy_save against links planted while it runs: after its check of the source tree, a
// folder of the source is swapped for a link to a folder outside it. The swap is made
// from inside the copy, by interposing the calls that create folders.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "services/profiles.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;
using nx::profiles::User;
using nx::test::read_file;
using nx::test::TempDir;
using nx::test::write_file;

namespace {

// When a folder named g_when is created, g_swap is renamed aside and a link to g_outside
// put in its place (once).
std::string g_when, g_swap, g_outside;

void plant_if(const char* created) {
  if (g_when.empty()) return;
  const std::string path = created;
  const std::string tail = "/" + g_when;
  if (path != g_when && (path.size() < tail.size() || path.compare(path.size() - tail.size(), tail.size(), tail) != 0))
    return;
  g_when.clear();
  fs::rename(g_swap, g_swap + ".moved");
  fs::create_directory_symlink(g_outside, g_swap);
}

template <class F>
F* real(const char* name) {
  return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
int mkdir(const char* path, mode_t mode) noexcept {
  static auto* fn = real<int(const char*, mode_t)>("mkdir");
  int r = fn(path, mode);
  plant_if(path);
  return r;
}
int mkdirat(int dir, const char* path, mode_t mode) noexcept {
  static auto* fn = real<int(int, const char*, mode_t)>("mkdirat");
  int r = fn(dir, path, mode);
  plant_if(path);
  return r;
}
}

namespace {

struct Saves {
  TempDir dir;
  fs::path root = dir.path();
  User a;
  User b = [] {
    User u;
    u.uid_hi = 0xABC;
    u.uid_lo = 2;
    return u;
  }();
  fs::path src = nx::profiles::save_path(root, a);
  fs::path dst = nx::profiles::save_path(root, b);
  fs::path outside = root / "outside";

  Saves() {
    fs::create_directories(src / "slot");
    write_file((src / "main.sav").string(), "main");
    write_file((src / "slot" / "x.bin").string(), "slot");
    fs::create_directories(outside);
    write_file((outside / "secret.txt").string(), "secret");
  }
  // True when anything of the outside folder reached the destination.
  bool leaked() const {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dst, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().filename() == "secret.txt") return true;
    return false;
  }
};

}  // namespace

TEST(CopySaveRace, ALinkPlantedAfterTheCheckIsNeverFollowed) {
  {
    // Planted once the staging folder exists, before anything is copied: refused.
    Saves s;
    g_when = "save.copy-staging-0";
    g_swap = (s.src / "slot").string();
    g_outside = s.outside.string();
    fs::path backup;
    std::string error;
    EXPECT_FALSE(nx::profiles::copy_save(s.root, s.a, s.b, backup, error));
    EXPECT_TRUE(g_when.empty()) << "the link was never planted";
    EXPECT_EQ(error, "Could not copy the source save.");
    EXPECT_FALSE(fs::exists(s.dst));
    EXPECT_FALSE(fs::exists(s.dst.parent_path() / "save.copy-staging-0"));
  }
  {
    // Planted between looking at the folder and reading it (once its copy is made): the
    // folder that was looked at is copied, the link's target never is.
    Saves s;
    g_when = "slot";
    g_swap = (s.src / "slot").string();
    g_outside = s.outside.string();
    fs::path backup;
    std::string error;
    const bool copied = nx::profiles::copy_save(s.root, s.a, s.b, backup, error);
    EXPECT_TRUE(g_when.empty()) << "the link was never planted";
    EXPECT_FALSE(s.leaked());
    if (copied) {
      EXPECT_EQ(read_file((s.dst / "slot" / "x.bin").string()), "slot");
    } else {
      EXPECT_EQ(error, "Could not copy the source save.");
    }
  }
  g_when.clear();
}
