// Address-space reservation and commit on whole pages, never outside our reservations.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/os/plat.h"

namespace {

// The protection the kernel reports for the mapping that holds `address`
// ("rw-p", "---p"), or "" when nothing is mapped there.
std::string protection_at(std::uint64_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uint64_t lo, hi;
    char dash;
    std::string perms;
    std::istringstream in(line);
    in >> std::hex >> lo >> dash >> hi >> perms;
    if (address >= lo && address < hi) return perms;
  }
  return "";
}

constexpr std::uint64_t kBase = 0x3F00000000;  // below the guest regions, unused by the host
constexpr std::uint64_t kSize = 0x100000;

class Reserved : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(nx::plat::reserve(kBase, kSize)); }
};

TEST_F(Reserved, CommitWidensToWholePages) {
  struct Case {
    std::uint64_t offset, size;
    std::vector<std::uint64_t> committed, untouched;
  };
  const Case cases[] = {
      {0x1001, 1, {0x1000}, {0x0000, 0x2000}},
      {0x11fff, 2, {0x11000, 0x12000}, {0x10000, 0x13000}},
      {0x20000, 0x1000, {0x20000}, {0x1f000, 0x21000}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(nx::plat::commit(kBase + c.offset, c.size));
    for (auto page : c.committed) EXPECT_EQ(protection_at(kBase + page), "rw-p") << std::hex << page;
    for (auto page : c.untouched) EXPECT_EQ(protection_at(kBase + page), "---p") << std::hex << page;
  }
  auto* p = reinterpret_cast<volatile std::uint8_t*>(kBase + 0x1000);
  EXPECT_EQ(p[5], 0);  // fresh pages read as zero
  p[5] = 42;
  ASSERT_TRUE(nx::plat::decommit(kBase + 0x1000, 0x1000));
  EXPECT_EQ(protection_at(kBase + 0x1000), "---p");
  ASSERT_TRUE(nx::plat::commit(kBase + 0x1000, 0x1000));
  EXPECT_EQ(p[5], 0);  // decommitted contents are gone
}

TEST_F(Reserved, CommitRefusesAnythingOutsideAReservation) {
  std::vector<std::uint8_t> heap(1 << 16);
  auto heap_addr = reinterpret_cast<std::uint64_t>(heap.data());
  std::string before = protection_at(heap_addr);
  EXPECT_FALSE(nx::plat::commit(heap_addr, 4096));
  EXPECT_FALSE(nx::plat::decommit(heap_addr, 4096));
  EXPECT_EQ(protection_at(heap_addr), before);
  EXPECT_FALSE(nx::plat::commit(kBase + kSize - 0x1000, 0x2000));  // runs past the end
  EXPECT_FALSE(nx::plat::commit(kBase - 1, 2));                     // starts before it
  EXPECT_FALSE(nx::plat::commit(kBase, 0));
  EXPECT_EQ(protection_at(kBase + kSize - 0x1000), "---p");
}

TEST_F(Reserved, ReserveRefusesAnOccupiedRange) {
  EXPECT_FALSE(nx::plat::reserve(kBase + 0x10000, 0x10000));
}

}  // namespace
