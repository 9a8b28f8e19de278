// The SDK's shared-font queries on guest memory: blocks laid out once behind the
// header, types past 5 sharing entry 0.
#include <gtest/gtest.h>
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/os/plat.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "runtime/memory.h"

namespace nx {
namespace {

namespace fs = std::filesystem;

const char* const kLoadState = "_ZN2nn2pl22GetSharedFontLoadStateENS0_14SharedFontTypeE";
const char* const kAddress = "_ZN2nn2pl20GetSharedFontAddressENS0_14SharedFontTypeE";
const char* const kSize = "_ZN2nn2pl17GetSharedFontSizeENS0_14SharedFontTypeE";

u64 call(const char* name, u64 type) {
  HostFn fn = hle_lookup(name);
  EXPECT_NE(fn, nullptr) << name;
  if (!fn) return 0;
  CPU cpu{};
  cpu.x[0] = type;
  fn(cpu);
  return cpu.x[0];
}

TEST(SharedFontGuest, NamesStandForTheSdkFunctions) {
  const std::pair<const char*, const char*> names[] = {
      {kLoadState, "nn::pl::GetSharedFontLoadState(nn::pl::SharedFontType)"},
      {kAddress, "nn::pl::GetSharedFontAddress(nn::pl::SharedFontType)"},
      {kSize, "nn::pl::GetSharedFontSize(nn::pl::SharedFontType)"},
  };
  for (auto [mangled, signature] : names) {
    int status = -1;
    char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    EXPECT_STREQ(text, signature);
    std::free(text);
  }
}

TEST(SharedFontGuest, BlocksAreLaidOutOnceBehindTheHeader) {
  memory_init();
  fs::path root = fs::temp_directory_path() / ("nx_pl_guest_" + std::to_string(::getpid()));
  fs::create_directories(root / "fonts");
  // By the environment: choosing the folder would rewrite the shared pointer file.
  ASSERT_TRUE(plat::export_env("NX_DATA_ROOT", root.string()));
  std::ofstream(root / "fonts" / "shared_2.ttf", std::ios::binary) << "abc";
  std::ofstream(root / "fonts" / "shared_7.ttf", std::ios::binary) << "seven";

  EXPECT_EQ(call(kLoadState, 2), 1u);
  u64 at = call(kAddress, 2);
  ASSERT_NE(at, 0u);
  EXPECT_EQ(at % 4096, 0u);
  const auto* block = reinterpret_cast<const unsigned char*>(at);
  const unsigned char magic[4] = {0x7F, 0x9A, 0x02, 0x18};
  EXPECT_EQ(std::memcmp(block, magic, 4), 0);
  std::uint32_t size;
  std::memcpy(&size, block + 4, 4);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(block + 8, "abc", 3), 0);
  EXPECT_EQ(call(kSize, 2), 11u);
  std::ofstream(root / "fonts" / "shared_2.ttf", std::ios::binary) << "changed later";
  EXPECT_EQ(call(kAddress, 2), at) << "read once";
  EXPECT_EQ(call(kSize, 2), 11u);

  // Type 7 fills entry 0 from shared_7.ttf; type 0 then gets that block.
  u64 seven = call(kAddress, 7);
  EXPECT_EQ(call(kSize, 7), 13u);
  EXPECT_EQ(call(kAddress, 0), seven);
  // No file at all: an 8-byte block of size 0.
  EXPECT_EQ(call(kSize, 3), 8u);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace nx
