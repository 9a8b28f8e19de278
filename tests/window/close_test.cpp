// Closing the window while a file write runs: the process ends with 0 only after the
// write finished. The writer is this test program run again as a child.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/file_stream.h"
#include "platform/os/window/game_window.h"
#include "platform/os/plat.h"
#include "platform/os/window/window_native.h"
#include "tests/support/child.h"
#include "tests/window/background.h"

namespace nx::plat {
namespace {

using nx::test::eventually;

// A stream whose write announces itself, takes a while, then lands in the real file.
ssize_t slow_write(void* cookie, const char* data, size_t n) {
  std::string path = static_cast<const char*>(cookie);
  nx::test::write_file(path + ".started", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ofstream(path, std::ios::binary).write(data, std::streamsize(n));
  return ssize_t(n);
}

TEST(WindowCloseChild, WritesWhileTheWindowCloses) {
  const char* path = std::getenv("WINDOW_CLOSE_CHILD");
  if (!path) GTEST_SKIP() << "the child of WindowClose.ClosingLetsAFileWriteFinish";
  void* w = create_window();
  ASSERT_NE(w, nullptr);
  NativeWindow native{};
  ASSERT_TRUE(native_window(w, native));
  nx::test::write_file(std::string(path) + ".window", std::to_string(native.window));
  cookie_io_functions_t io{};
  io.write = slow_write;
  io.seek = [](void*, off64_t* pos, int) -> int {
    *pos = 0;
    return 0;
  };
  FILE* f = fopencookie(const_cast<char*>(path), "w", io);
  ASSERT_NE(f, nullptr);
  write_at(f, 0, "saved", 5);
  // The close ends the process from the window thread while the write above runs;
  // coming here means it did not.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(WindowClose, ClosingLetsAFileWriteFinish) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set";
  nx::test::TempDir dir;
  const std::string save = dir / "save.bin";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  nx::test::Background child({self, "--gtest_filter=WindowCloseChild.*"},
                             {"WINDOW_CLOSE_CHILD=" + save, "NX_DATA_ROOT=" + dir.path()});
  ASSERT_TRUE(eventually([&] { return child.poll() >= 0 || nx::test::file_exists(save + ".started"); }));
  ASSERT_TRUE(nx::test::file_exists(save + ".started")) << "the child ended with " << child.poll();
  ASSERT_TRUE(nx::test::request_close(std::stoul(nx::test::read_file(save + ".window"))));
  ASSERT_TRUE(eventually([&] { return child.poll() >= 0; }));
  EXPECT_EQ(child.poll(), 0);
  EXPECT_EQ(nx::test::read_file(save), "saved");
  std::string log = nx::test::read_file(dir / "nx.log");
  EXPECT_NE(log.find("window closed\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace nx::plat
