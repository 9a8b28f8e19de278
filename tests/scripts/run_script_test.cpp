// scripts/run.sh in a copy of the tree whose installer, build and program are stand-ins
// that write down what they were asked: it builds only what it runs (the program and the
// demo's data folder) and ends with the program's exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/child.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;

TEST(RunScript, BuildsOnlyTheProgramAndTheDemoDataAndEndsWithTheProgramsCode) {
  TempDir tree;
  fs::create_directories(tree / "scripts");
  fs::copy_file(fs::path(NX_SOURCE_DIR) / "scripts/run.sh", tree / "scripts/run.sh");
  write_file(tree / "scripts/deps.sh", "exit 0\n");
  write_file(tree / "scripts/xvfb.sh", "start_display() { echo started > xvfb-started; }\n");
  // The build leaves a program that writes down its arguments and data folder.
  write_file(tree / "scripts/build.sh",
             "cd \"$(dirname \"$0\")/..\"\n"
             "printf '%s\\n' \"$*\" > build-targets\n"
             "mkdir -p build\n"
             "printf '#!/bin/sh\\necho \"$NX_DATA_ROOT $*\" > ran\\nexit 7\\n' > build/orbel-launcher\n"
             "chmod +x build/orbel-launcher\n");
  const ChildResult r =
      run_child("bash", {tree / "scripts/run.sh", "--config"}, {"DISPLAY=:7", "-NX_DATA_ROOT", "-WAYLAND_DISPLAY"});
  EXPECT_EQ(r.code, 7) << r.err;
  EXPECT_EQ(read_file(tree / "build-targets"), "orbel demo_data\n");
  EXPECT_EQ(read_file(tree / "ran"), tree.path() + "/build/demo/data --config\n");
  EXPECT_FALSE(file_exists(tree / "xvfb-started")) << "a display was given";
}

}  // namespace
}  // namespace nx::test
