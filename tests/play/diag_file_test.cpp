// The diagnostic-file writer: the free-space floor, failed writes and own-process reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/plat.h"
#include "platform/os/process_memory.h"
#include "tools/diag_file.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("play_diag_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + std::to_string(nx::plat::monotonic_ns()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

TEST(DiagFile, WritesAndClosesWhole) {
  TempDir dir;
  const std::string p = (dir.path / "a.txt").string();
  nx::tools::DiagFile f;
  ASSERT_TRUE(f.open(p, "w", "test", 0));
  EXPECT_TRUE(f.print("x=%d\n", 5));
  EXPECT_TRUE(f.flush());
  EXPECT_TRUE(f.close());
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(s, "x=5\n");
}

TEST(DiagFile, RefusesBelowTheFloor) {
  TempDir dir;
  std::uint64_t free = 0;
  ASSERT_TRUE(nx::plat::free_space(dir.path.string(), free));
  const std::string p = (dir.path / "b.txt").string();
  nx::tools::DiagFile f;
  EXPECT_FALSE(f.open(p, "w", "test", free + (std::uint64_t(1) << 40)));
  EXPECT_FALSE(f.is_open());
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(f.write("x", 1));
}

TEST(DiagFile, AFullDeviceStopsTheOutputAndStays) {
  nx::tools::DiagFile f;
  ASSERT_TRUE(f.open("/dev/full", "w", "test", 0));
  std::string big(1 << 16, 'x');
  bool ok = f.write(big.data(), big.size()) && f.flush();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(f.is_open());
  EXPECT_FALSE(f.close());
  EXPECT_TRUE(fs::exists("/dev/full"));  // a device is never removed
}

TEST(ReadMemory, FullCountsOnly) {
  constexpr std::uint64_t kBase = 0x3F00200000, kPage = 4096;
  ASSERT_TRUE(nx::plat::reserve(kBase, 4 * kPage));
  ASSERT_TRUE(nx::plat::commit(kBase, 2 * kPage));
  auto* p = reinterpret_cast<unsigned char*>(kBase);
  p[kPage + 10] = 7;
  unsigned char buf[2 * kPage];
  EXPECT_TRUE(nx::plat::read_memory(kBase, buf, 2 * kPage));
  EXPECT_EQ(buf[kPage + 10], 7);
  EXPECT_FALSE(nx::plat::read_memory(kBase + kPage, buf, 2 * kPage));  // runs into an inaccessible page
  EXPECT_FALSE(nx::plat::read_memory(kBase + 2 * kPage, buf, 8));      // inaccessible
  EXPECT_FALSE(nx::plat::read_memory(0, buf, 8));                      // unmapped
  EXPECT_FALSE(nx::plat::read_memory(~std::uint64_t(0) - 3, buf, 8));  // wraps
  EXPECT_TRUE(nx::plat::read_memory(0, buf, 0));
  ASSERT_TRUE(nx::plat::decommit(kBase, kPage));
  EXPECT_FALSE(nx::plat::read_memory(kBase, buf, 8));
}
