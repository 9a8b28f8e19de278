// The system settings service "set" through its command handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/service.h"
#include "services/display_settings.h"
#include "services/svc_settings.h"
#include "tests/services_misc/service_call.h"

namespace {

using namespace nx;
using test::bytes_of;
using test::ServiceCall;

std::string unpack(u64 code) {
  char text[9] = {};
  std::memcpy(text, &code, 8);
  return text;
}

TEST(SettingsService, NamedForItsInterface) {
  EXPECT_EQ(make_service("set")->name, "ISettingsServer");
}

// Commands 1 and 5 write as many codes as fit, at most 15 and 18.
TEST(SettingsService, AvailableLanguagesFillTheOutputBuffer) {
  struct Case {
    u32 cmd;
    char kind;  // 'b' receive buffer, 'c' receive list, 'z' a receive buffer at address 0
    u64 size;
    u32 want;
  } cases[] = {
      {1, 'b', 256, 15}, {5, 'b', 256, 18}, {1, 'b', 40, 5}, {5, 'c', 64, 8},
      {5, 'b', 7, 0},    {1, 'z', 256, 0},  {5, '-', 0, 0},
  };
  auto set = make_service("set");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cmd " << c.cmd << " " << c.kind << " " << c.size);
    std::vector<u64> buf(40, 0xEEEEEEEEEEEEEEEEull);
    ServiceCall call(c.cmd);
    if (c.kind == 'b') call.receive(buf.data(), c.size);
    if (c.kind == 'c') call.receive_list(buf.data(), c.size);
    if (c.kind == 'z') call.receive(nullptr, c.size);
    call.run(*set);
    EXPECT_EQ(call.result, 0u);
    ASSERT_EQ(call.ctx.out.size(), 4u);
    EXPECT_EQ(call.out<u32>(), c.want);
    for (u32 i = 0; i < c.want; ++i) EXPECT_EQ(unpack(buf[i]), settings::kLanguages[i]);
    for (u32 i = c.want; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEEEEEEEEEEEEEEEEull) << i;
  }
  // A receive buffer at address 0 gives way to the receive list.
  std::vector<u64> list(18, 0);
  ServiceCall call(5);
  call.receive(nullptr, 256).receive_list(list.data(), 8 * 18).run(*set);
  EXPECT_EQ(call.out<u32>(), 18u);
  EXPECT_EQ(unpack(list[17]), "pt-BR");
}

TEST(SettingsService, LanguageCodeOfAnIndex) {
  struct Case {
    std::vector<u8> payload;
    u32 result;
    const char* code;  // null: nothing replied
  } cases[] = {
      {bytes_of(u32(0)), 0, "ja"},
      {bytes_of(u32(1)), 0, "en-US"},
      {bytes_of(u32(15)), 0, "zh-Hans"},
      {bytes_of(u32(17)), 0, "pt-BR"},
      {bytes_of(u32(18)), 0x4E269u, nullptr},
      {bytes_of(u32(0xFFFFFFFF)), 0x4E269u, nullptr},
      {{}, 0, "ja"},          // no index sent
      {{17, 0}, 0, "ja"},     // shorter than a u32: index 0
  };
  auto set = make_service("set");
  for (const Case& c : cases) {
    ServiceCall call(2, c.payload);
    call.run(*set);
    EXPECT_EQ(call.result, c.result);
    if (c.code) {
      ASSERT_EQ(call.ctx.out.size(), 8u);
      EXPECT_EQ(unpack(call.out<u64>()), c.code);
    } else {
      EXPECT_TRUE(call.ctx.out.empty());
    }
  }
}

TEST(SettingsService, FixedAnswers) {
  auto set = make_service("set");
  struct Case {
    u32 cmd;
    u32 want;
  } cases[] = {{3, 15}, {4, 1}, {6, 18}};
  for (const Case& c : cases) {
    ServiceCall call(c.cmd);
    call.run(*set);
    EXPECT_EQ(call.result, 0u);
    ASSERT_EQ(call.ctx.out.size(), 4u);
    EXPECT_EQ(call.out<u32>(), c.want) << "cmd " << c.cmd;
  }
  // An unknown command takes the stub path: success, nothing replied.
  ServiceCall unknown(99);
  unknown.run(*set);
  EXPECT_EQ(unknown.result, 0u);
  EXPECT_TRUE(unknown.ctx.out.empty());
}

TEST(SettingsService, SystemLanguageFollowsThePcSetting) {
  auto set = make_service("set");
  struct Case {
    s32 game_language;
    const char* code;
  } cases[] = {{7, "ja"}, {0, "en-US"}, {10, "zh-Hans"}};
  for (const Case& c : cases) {
    set_game_language(c.game_language);
    ServiceCall call(0);
    call.run(*set);
    EXPECT_EQ(call.result, 0u);
    ASSERT_EQ(call.ctx.out.size(), 8u);
    EXPECT_EQ(unpack(call.out<u64>()), c.code);
  }
  set_game_language(0);
}

}  // namespace
