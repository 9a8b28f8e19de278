// The device's fixed answers to nvnDeviceGetInteger.
#include <gtest/gtest.h>

#include <string>

#include "runtime/hle.h"
#include "runtime/memory.h"

namespace {

// Where the answers go, marked as guest memory in the region map: the device writes its
// answer only into writable guest memory.
nx::s32 g_value;

struct Answer {
  nx::s32 value;
  std::string log;
};

Answer ask(nx::u64 property, bool with_result = true) {
  nx::HostFn fn = nx::hle_lookup("nvnDeviceGetInteger");
  EXPECT_NE(fn, nullptr);
  static const bool marked =
      (nx::vm_set(reinterpret_cast<nx::u64>(&g_value), sizeof g_value, nx::kMemNormal, nx::kPermR | nx::kPermW), true);
  EXPECT_TRUE(marked);
  g_value = -7;
  nx::CPU cpu{};
  cpu.x[0] = 0x1234;
  cpu.x[1] = property;
  cpu.x[2] = with_result ? reinterpret_cast<nx::u64>(&g_value) : 0;
  cpu.x[30] = 0xABC0;
  testing::internal::CaptureStderr();
  fn(cpu);
  return {g_value, testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(DeviceInfo, KnownPropertiesAnswerFromTheTable) {
  struct Case {
    nx::u64 property;
    nx::s32 value;
  } cases[] = {{0, 55}, {3, 65536}, {26, 131072}, {36, 1048576}, {45, 0}, {96, 65535}, {97, 1}, {98, 0},
               {0x100000003, 65536}};  // only the low 32 bits name the property
  for (const Case& c : cases) {
    Answer a = ask(c.property);
    EXPECT_EQ(a.value, c.value) << c.property;
    EXPECT_EQ(a.log, "") << c.property;
  }
}

TEST(DeviceInfo, UnknownPropertiesLogEachCallAndAnswerZero) {
  for (nx::u64 property : {99ull, 99ull, 0xFFFFFFFFull}) {
    Answer a = ask(property);
    EXPECT_EQ(a.value, 0);
    EXPECT_NE(a.log.find("nvn: nvnDeviceGetInteger(" + std::to_string(nx::u32(property)) + ") unknown -> 0 (lr abc0)"),
              std::string::npos)
        << a.log;
  }
  EXPECT_NE(ask(99, false).log.find("unknown -> 0"), std::string::npos);
}

TEST(DeviceInfo, NullResultPointerDoesNothing) { EXPECT_EQ(ask(0, false).log, ""); }
