// Finding the sdk's format table by its signature words, on plain memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvn/front/nvn_texture_layout.h"

using nx::u32;
using nx::u64;

namespace {

// Byte span the scan needs to lie wholly before the data end: 208 * 48 = 9984, or 0x2700, so a
// table planted at 0x1048 needs a data end of at least 0x3748.
constexpr u64 kTableBytes = 208 * 48;

// Writes ten 32-bit words at word indices counted from at, each index times 4 bytes in, and leaves
// all other bytes zero; the last word lands at 0x1048 + 4 * 1624 = 0x29A8 for the plant below.
void plant(std::vector<unsigned char>& memory, u64 at) {
  const std::pair<u32, u32> words[] = {{2, 0x101},     {4, 0x1000000},   {14, 0x80101},  {16, 0x1000001},
                                       {446, 0x8080101}, {448, 0x1000004}, {878, 0x404},  {880, 0x1000008},
                                       {1622, 0x404},  {1624, 0x1010010}};
  for (const auto& [word, value] : words) std::memcpy(&memory[at + 4 * word], &value, 4);
}

struct Found {
  u64 offset;
  std::string log;
};

// Passes absolute addresses built from the vector's base and turns the answer back into an offset,
// with 0 when nothing is found, together with what the scan printed.
Found find(const std::vector<unsigned char>& memory, u64 rodata, u64 data_end) {
  u64 base = reinterpret_cast<u64>(memory.data());
  testing::internal::CaptureStderr();
  u64 at = nx::nvn::find_format_table(base, base + rodata, base + data_end);
  return {at ? at - base : 0, testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(FormatTable, NoTableWarnsAndAnswersNone) {
  std::vector<unsigned char> memory(0x8000, 0);
  Found f = find(memory, 0x100, memory.size());
  EXPECT_EQ(f.offset, 0u);
  EXPECT_NE(f.log.find("nvn: warning: SDK format table not found; using default 1x1x4 layout"), std::string::npos)
      << f.log;
}

TEST(FormatTable, ScanFindsTheFirstMatchThatFitsBeforeTheDataEnd) {
  std::vector<unsigned char> memory(0x8000, 0);
  plant(memory, 0x1048);
  Found f = find(memory, 0x1000, memory.size());
  EXPECT_EQ(f.offset, 0x1048u);
  EXPECT_NE(f.log.find("nvn: format table found by scan at sdk+1048"), std::string::npos) << f.log;
  // Below the read-only data: not looked at.
  EXPECT_EQ(find(memory, 0x1050, memory.size()).offset, 0u);
  // The whole table must lie before the data end.
  EXPECT_EQ(find(memory, 0x1000, 0x1048 + kTableBytes).offset, 0x1048u);
  // One byte short of 0x1048 + 0x2700, so the table no longer fits and the scan reports none.
  EXPECT_EQ(find(memory, 0x1000, 0x1048 + kTableBytes - 1).offset, 0u);
  // One word off: no match.
  memory[0x1048 + 4 * 1624] ^= 1;
  EXPECT_EQ(find(memory, 0x1000, memory.size()).offset, 0u);
}
