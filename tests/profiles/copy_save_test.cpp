// Copying one profile's save over another's, with the replaced save kept as a backup.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/file_copy.h"
#include "services/profiles.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;
using nx::profiles::User;
using nx::test::read_file;
using nx::test::TempDir;
using nx::test::write_file;

namespace {

struct Saves {
  TempDir dir;
  fs::path root = dir.path();
  User a;  // the default user
  User b = [] {
    User u;
    u.uid_hi = 0xABC;
    u.uid_lo = 2;
    return u;
  }();
  fs::path src = nx::profiles::save_path(root, a);
  fs::path dst = nx::profiles::save_path(root, b);

  void fill_source(const std::string& tag) {
    fs::create_directories(src / "slot" / "deep");
    write_file((src / "main.sav").string(), "main " + tag);
    write_file((src / "slot" / "deep" / "x.bin").string(), "deep " + tag);
  }
  bool copy(fs::path& backup, std::string& error) { return nx::profiles::copy_save(root, a, b, backup, error); }
};

}  // namespace

TEST(CopySave, OntoAProfileWithoutASave) {
  Saves s;
  s.fill_source("1");
  fs::path backup = "stale";
  std::string error = "stale";
  ASSERT_TRUE(s.copy(backup, error)) << error;
  EXPECT_TRUE(backup.empty());
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(read_file((s.dst / "main.sav").string()), "main 1");
  EXPECT_EQ(read_file((s.dst / "slot/deep/x.bin").string()), "deep 1");
  EXPECT_EQ(read_file((s.src / "main.sav").string()), "main 1");  // the source stays
  EXPECT_FALSE(fs::exists(s.dst.parent_path() / "save.copy-staging-0"));
}

TEST(CopySave, OntoAnExistingSaveKeepsItAsNumberedBackups) {
  Saves s;
  fs::create_directories(s.dst);
  write_file((s.dst / "old.sav").string(), "old");
  s.fill_source("1");
  fs::path backup;
  std::string error;
  ASSERT_TRUE(s.copy(backup, error)) << error;
  EXPECT_EQ(backup, s.dst.parent_path() / "save.backup-0");
  EXPECT_EQ(read_file((backup / "old.sav").string()), "old");
  EXPECT_FALSE(fs::exists(s.dst / "old.sav"));
  EXPECT_EQ(read_file((s.dst / "main.sav").string()), "main 1");

  s.fill_source("2");
  ASSERT_TRUE(s.copy(backup, error)) << error;
  EXPECT_EQ(backup, s.dst.parent_path() / "save.backup-1");
  EXPECT_EQ(read_file((backup / "main.sav").string()), "main 1");
  EXPECT_EQ(read_file((s.dst / "main.sav").string()), "main 2");
}

TEST(CopySave, RefusalsWithTheirMessages) {
  {
    Saves s;
    fs::path backup;
    std::string error;
    EXPECT_FALSE(nx::profiles::copy_save(s.root, s.a, s.a, backup, error));
    EXPECT_EQ(error, "Choose two different profiles.");
    EXPECT_FALSE(s.copy(backup, error));
    EXPECT_EQ(error, "The source profile has no accessible save.");
  }
  {
    Saves s;  // the source save folder is itself a link to a real folder
    fs::create_directories(s.dir / "elsewhere");
    fs::create_directories(s.src.parent_path());
    fs::create_directory_symlink(s.dir / "elsewhere", s.src);
    fs::path backup;
    std::string error;
    EXPECT_FALSE(s.copy(backup, error));
    EXPECT_EQ(error, "The source profile has no accessible save.");
  }
  {
    Saves s;  // links inside the source, to a file and to a folder outside it
    s.fill_source("1");
    write_file(s.dir / "secret.txt", "secret");
    fs::create_symlink(s.dir / "secret.txt", s.src / "slot" / "link.sav");
    fs::path backup;
    std::string error;
    EXPECT_FALSE(s.copy(backup, error));
    EXPECT_EQ(error, "The source save contains an unsupported file or link.");
    fs::remove(s.src / "slot" / "link.sav");
    fs::create_directories(s.dir / "outside");
    fs::create_directory_symlink(s.dir / "outside", s.src / "dirlink");
    EXPECT_FALSE(s.copy(backup, error));
    EXPECT_EQ(error, "The source save contains an unsupported file or link.");
    EXPECT_FALSE(fs::exists(s.dst));
  }
  {
    Saves s;  // the destination is a file, then a link to a folder
    s.fill_source("1");
    fs::create_directories(s.dst.parent_path());
    write_file(s.dst.string(), "not a folder");
    fs::path backup;
    std::string error;
    EXPECT_FALSE(s.copy(backup, error));
    EXPECT_EQ(error, "The destination is not a normal save directory.");
    fs::remove(s.dst);
    fs::create_directories(s.dir / "target");
    fs::create_directory_symlink(s.dir / "target", s.dst);
    EXPECT_FALSE(s.copy(backup, error));
    EXPECT_EQ(error, "The destination is not a normal save directory.");
    EXPECT_TRUE(fs::is_empty(s.dir / "target"));
  }
  {
    Saves s;  // taken staging names are skipped, files of those names too
    s.fill_source("1");
    fs::create_directories(s.dst.parent_path() / "save.copy-staging-0");
    write_file((s.dst.parent_path() / "save.copy-staging-1").string(), "x");
    fs::path backup;
    std::string error;
    ASSERT_TRUE(s.copy(backup, error)) << error;
    EXPECT_TRUE(fs::exists(s.dst.parent_path() / "save.copy-staging-0"));
    EXPECT_FALSE(fs::exists(s.dst.parent_path() / "save.copy-staging-2"));
  }
}

TEST(CopySave, FileCopyFollowsNoLinkAtEitherEnd) {
  TempDir d;
  write_file(d / "a", "content");
  write_file(d / "secret", "secret");
  fs::create_symlink(d / "secret", d / "link");
  EXPECT_TRUE(nx::plat::copy_file_nofollow(d / "a", d / "b"));
  EXPECT_EQ(read_file(d / "b"), "content");
  EXPECT_FALSE(nx::plat::copy_file_nofollow(d / "link", d / "c"));  // source is a link
  EXPECT_FALSE(fs::exists(d / "c"));
  EXPECT_FALSE(nx::plat::copy_file_nofollow(d / "a", d / "link"));  // destination is a link
  EXPECT_EQ(read_file(d / "secret"), "secret");
  EXPECT_FALSE(nx::plat::copy_file_nofollow(d / "a", d / "b"));  // destination exists
  EXPECT_FALSE(nx::plat::copy_file_nofollow(d.path(), d / "e"));  // not a regular file
  EXPECT_FALSE(fs::exists(d / "e"));
}
