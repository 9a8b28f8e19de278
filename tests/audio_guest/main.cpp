// The render and player threads run guest code to the process's end. The program ends
// without running static destructors under them; so does this test process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/child.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  nx::test::remove_live_temp_dirs();  // the game's data folder
  std::fflush(nullptr);
  std::_Exit(rc);
}
