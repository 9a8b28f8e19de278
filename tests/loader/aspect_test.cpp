// The terrain-mod aspect test rewrites the main image's 16:9 constant.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/loader_aspect.h"
#include "runtime/memory.h"

namespace {

using nx::u32;
using nx::u64;

TEST(Aspect, UltrawideValueIsParsedAndBounded) {
  struct Case {
    const char* value;
    float want;
  } cases[] = {
      {"2560x1080", 2560.0f / 1080.0f}, {"21:9", 21.0f / 9.0f},  {"1920x1080", 16.0f / 9.0f},
      {"5760x1080", 16.0f / 3.0f},      {"1280x1024", 32.0f / 9.0f}, {"7680x1080", 32.0f / 9.0f},
      {"0x1080", 32.0f / 9.0f},         {"2560x0", 32.0f / 9.0f},   {"wide", 32.0f / 9.0f},
      {"", 32.0f / 9.0f},               {nullptr, 32.0f / 9.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(nx::ultrawide_aspect(c.value), c.want) << (c.value ? c.value : "null");
}

class AspectPatch : public ::testing::Test {
 protected:
  static constexpr u64 kBase = 0x4018000000;
  void SetUp() override {
    nx::memory_init();
    ASSERT_TRUE(nx::commit(kBase, 0x2000));
    std::memset(reinterpret_cast<void*>(kBase), 0, 0x2000);
    put(0x100 - 4, 0x11111111);
    float a = 16.0f / 9.0f;
    std::memcpy(reinterpret_cast<void*>(kBase + 0x100), &a, 4);
    put(0x104, 0x22222222);
    info.name = "main";
    info.base = kBase;
    setenv("NX_TERRAIN_MOD_ASPECT_TEST", "1", 1);
    setenv("NX_ULTRAWIDE", "2560x1080", 1);
  }
  void put(u64 off, u32 v) { std::memcpy(reinterpret_cast<void*>(kBase + off), &v, 4); }
  float aspect() {
    float a;
    std::memcpy(&a, reinterpret_cast<const void*>(kBase + 0x100), 4);
    return a;
  }
  nx::ModuleInfo info{};
};

TEST_F(AspectPatch, MatchingSiteIsRewritten) {
  nx::game::AspectSite sites[] = {{0x80, 1, 2, 0}, {0x100, 0x11111111, 0x22222222, 0x1000}};
  testing::internal::CaptureStderr();
  nx::terrain_aspect_test(info, 0x1000, sites, 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FLOAT_EQ(aspect(), 2560.0f / 1080.0f);
  EXPECT_NE(err.find("terrain mod aspect test: main+100 16:9 -> 2.37037 before constructors"), std::string::npos)
      << err;
}

TEST_F(AspectPatch, NoMatchLeavesTheImage) {
  struct Case {
    const char* sw;
    const char* module;
    u64 length;
    bool logs;
  } cases[] = {
      {"1", "main", 0xFFF, true},  // image too short for the site
      {"0", "main", 0x1000, false},
      {"yes", "main", 0x1000, false},
      {"1", "sdk", 0x1000, false},
  };
  nx::game::AspectSite sites[] = {{0x100, 0x11111111, 0x22222222, 0x1000}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    setenv("NX_TERRAIN_MOD_ASPECT_TEST", c.sw, 1);
    info.name = c.module;
    testing::internal::CaptureStderr();
    nx::terrain_aspect_test(info, c.length, sites, 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FLOAT_EQ(aspect(), 16.0f / 9.0f) << c.sw << c.module;
    EXPECT_EQ(err.find("terrain mod aspect test: incompatible game version; unchanged") != std::string::npos, c.logs)
        << c.sw << c.module << err;
  }
  // A neighbouring word that differs.
  setenv("NX_TERRAIN_MOD_ASPECT_TEST", "1", 1);
  info.name = "main";
  put(0x104, 0x22222223);
  nx::terrain_aspect_test(info, 0x1000, sites, 2);
  EXPECT_FLOAT_EQ(aspect(), 16.0f / 9.0f);
}

}  // namespace
