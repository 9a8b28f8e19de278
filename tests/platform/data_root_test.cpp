// Which folder is the data folder. Every case runs a copy of the child program in a
// temporary folder, so the pointer file it writes beside itself never leaks.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/child.h"
#include "tests/support/hostile_file.h"

using nx::test::file_exists;
using nx::test::read_file;
using nx::test::run_child;
using nx::test::TempDir;
using nx::test::write_file;

namespace {

struct Sandbox {
  TempDir dir;
  std::string child = nx::test::copy_child_to(dir.path());
  std::string def = dir / "data";
  std::string pointer = def + "/data_root.txt";

  std::string run(std::vector<std::string> args, std::vector<std::string> env = {"-NX_DATA_ROOT"}) {
    env.push_back("NX_LOG=/dev/null");
    auto r = run_child(child, args, env);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  void point_to(const std::string& line) {
    std::filesystem::create_directories(def);
    write_file(pointer, line);
  }
};

}  // namespace

TEST(DataRoot, DefaultIsDataBesideTheProgram) {
  Sandbox s;
  EXPECT_EQ(s.run({"default", "root"}), s.def + "\n" + s.def + "\n");
  EXPECT_EQ(s.run({"root"}, {"NX_DATA_ROOT="}), s.def + "\n");  // empty counts as unset
}

TEST(DataRoot, EnvironmentBeatsPointerFileUntilSetDataRoot) {
  Sandbox s;
  s.point_to(s.dir / "fromfile\n");
  std::string env_root = s.dir / "fromenv";
  EXPECT_EQ(s.run({"root"}, {"NX_DATA_ROOT=" + env_root}), env_root + "\n");
  EXPECT_EQ(s.run({"root"}), s.dir / "fromfile\n");
  std::string chosen = s.dir / "chosen";
  EXPECT_EQ(s.run({"setroot", chosen, "root"}, {"NX_DATA_ROOT=" + env_root}), "1\n" + chosen + "\n");
  EXPECT_EQ(read_file(s.pointer), chosen + "\n");
  EXPECT_FALSE(file_exists(s.pointer + ".tmp"));
}

TEST(DataRoot, PointerFileIsCleaned) {
  struct Case {
    std::string line, want;
  };
  Sandbox s;
  std::string base = s.dir / "games";
  const Case cases[] = {
      {base + "/data/  \n", base + "/data"},
      {base + "/x//\r\nsecond line\n", base + "/x"},
      {base + "/y\t \n", base + "/y"},
      {"   \n", s.def},  // nothing left: the default
  };
  for (const auto& c : cases) {
    s.point_to(c.line);
    EXPECT_EQ(s.run({"root"}), c.want + "\n") << c.line;
  }
  EXPECT_TRUE(std::filesystem::is_directory(base + "/data"));  // created on reading
}

// A pointer file that is no small regular file is passed over at once with a line on
// standard error: a pipe would otherwise stop the start, the zero device fill memory.
TEST(DataRoot, AHostilePointerFileGivesTheDefault) {
  Sandbox s;
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    ASSERT_TRUE(nx::test::make_hostile(s.pointer, h.kind));
    auto r = run_child(s.child, {"root"}, {"-NX_DATA_ROOT", "NX_LOG=/dev/null"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, s.def + "\n");
    EXPECT_NE(r.err.find("data: " + s.pointer + " not read (" + h.reason), std::string::npos) << r.err;
  }
}

TEST(DataRoot, UncreatablePointerTargetFallsBackToDefault) {
  Sandbox s;
  write_file(s.dir / "plainfile", "x");
  s.point_to(s.dir / "plainfile/sub\n");
  EXPECT_EQ(s.run({"root"}), s.def + "\n");
  EXPECT_EQ(read_file(s.pointer), s.dir / "plainfile/sub\n");  // left unchanged
}

TEST(DataRoot, EmptyOrDefaultPathRemovesThePointerFile) {
  for (std::string arg : {std::string(""), std::string("DEF/"), std::string("DEF/../data")}) {
    Sandbox s;
    s.point_to(s.dir / "elsewhere\n");
    if (arg.rfind("DEF", 0) == 0) arg = s.def + arg.substr(3);
    EXPECT_EQ(s.run({"setroot", arg, "root"}), "1\n" + s.def + "\n") << arg;
    EXPECT_FALSE(file_exists(s.pointer)) << arg;
  }
}

TEST(DataRoot, SetDataRootFailsWhenFolderCannotBeMade) {
  Sandbox s;
  write_file(s.dir / "plainfile", "x");
  EXPECT_EQ(s.run({"setroot", s.dir / "plainfile/sub", "root"}), "0\n" + s.def + "\n");
  EXPECT_FALSE(file_exists(s.pointer));
}
