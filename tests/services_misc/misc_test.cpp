// Parental control, log, performance and add-on content services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/kernel.h"
#include "runtime/service.h"
#include "tests/services_misc/service_call.h"

namespace {

using namespace nx;
using test::ServiceCall;

TEST(ParentalControl, NeverRestricts) {
  for (const char* name : {"pctl", "pctl:s", "pctl:a", "pctl:r"}) {
    SCOPED_TRACE(name);
    auto pctl = make_service(name);
    EXPECT_EQ(pctl->name, name);
    for (u32 open : {0u, 1u}) {
      auto session = test::open(*pctl, open);
      ASSERT_TRUE(session);
      EXPECT_EQ(session->name, "IParentalControlService");
      ServiceCall check(1001);
      check.run(*session);
      EXPECT_EQ(check.result, 0u);
      EXPECT_TRUE(check.ctx.out.empty());
      ServiceCall restricted(1403);
      restricted.run(*session);
      EXPECT_EQ(restricted.result, 0u);
      ASSERT_EQ(restricted.ctx.out.size(), 1u);
      EXPECT_EQ(restricted.ctx.out[0], 0);
    }
  }
}

TEST(LogService, MessagesAreDroppedWithOneLine) {
  auto lm = make_service("lm");
  auto logger = test::open(*lm, 0);
  ASSERT_TRUE(logger);
  EXPECT_EQ(logger->name, "ILogger");
  std::string message = "a guest log message";
  testing::internal::CaptureStderr();
  ServiceCall write(0, std::vector<u8>(message.begin(), message.end()));
  write.run(*logger);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(write.result, 0u);
  EXPECT_TRUE(write.ctx.out.empty());
  EXPECT_EQ(err, "ipc: ILogger cmd 0 not implemented (stub ok)\n");
}

TEST(PerformanceService, ModeFollowsNxHandheldOnEveryRequest) {
  auto apm = make_service("apm");
  auto mode = [&] {
    ServiceCall call(1);
    call.run(*apm);
    EXPECT_EQ(call.result, 0u);
    return call.out<u32>();
  };
  unsetenv("NX_HANDHELD");
  EXPECT_EQ(mode(), 1u);  // docked
  setenv("NX_HANDHELD", "0", 1);
  EXPECT_EQ(mode(), 0u);  // any value counts
  setenv("NX_HANDHELD", "", 1);
  EXPECT_EQ(mode(), 0u);
  unsetenv("NX_HANDHELD");
  EXPECT_EQ(mode(), 1u);

  auto session = test::open(*apm, 0);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->name, "ISession");
  ServiceCall any(0);
  any.run(*session);
  EXPECT_EQ(any.result, 0u);
}

TEST(AddOnContent, NoneAndAnEventThatNeverFires) {
  auto aoc = make_service("aoc:u");
  for (u32 cmd : {2u, 3u, 7u}) {
    ServiceCall call(cmd);
    call.run(*aoc);
    EXPECT_EQ(call.result, 0u);
    ASSERT_EQ(call.ctx.out.size(), 4u);
    EXPECT_EQ(call.out<u32>(), 0u) << "cmd " << cmd;
  }
  ServiceCall first(8), second(8);
  first.run(*aoc);
  second.run(*aoc);
  ASSERT_EQ(first.ctx.out_copy.size(), 1u);
  ASSERT_EQ(second.ctx.out_copy.size(), 1u);
  EXPECT_NE(first.ctx.out_copy[0], second.ctx.out_copy[0]);
  for (u32 h : {first.ctx.out_copy[0], second.ctx.out_copy[0]}) {
    auto ev = handle_get_as<KEvent>(h);
    ASSERT_TRUE(ev);
    EXPECT_FALSE(ev->signaled());
  }
}

}  // namespace
