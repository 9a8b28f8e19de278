// The service registry, stub services and the service manager's get-service command.
#include <gtest/gtest.h>

#include "runtime/service.h"
#include "runtime/sm.h"

using namespace nx;

namespace {

ServiceRegistrar g_first("test:twice", [] { return std::make_shared<Service>("first"); });
ServiceRegistrar g_second("test:twice", [] { return std::make_shared<Service>("second"); });

}  // namespace

TEST(Service, LaterRegistrationWins) { EXPECT_EQ(make_service("test:twice")->name, "second"); }

TEST(Service, UnknownServiceIsALoggedStub) {
  testing::internal::CaptureStderr();
  auto s = make_service("zz:none");
  IpcCtx ctx;
  ctx.cmd = 3;
  u32 r = s->handle(ctx);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, 0u);
  EXPECT_TRUE(ctx.out.empty());
  EXPECT_EQ(s->name, "zz:none");
  EXPECT_NE(err.find("ipc: no implementation for service 'zz:none', using a stub\n"),
            std::string::npos);
  EXPECT_NE(err.find("ipc: zz:none cmd 3 not implemented (stub ok)\n"), std::string::npos);
}

TEST(Service, HandlerResultAndOutput) {
  Service s("test:h");
  s.handlers[5] = [](IpcCtx& ctx) {
    ctx.push<u32>(ctx.arg<u32>(0) + 1);
    return 0x1234u;
  };
  u32 in = 41;
  IpcCtx ctx;
  ctx.cmd = 5;
  ctx.data = reinterpret_cast<const u8*>(&in);
  ctx.size = 4;
  EXPECT_EQ(s.handle(ctx), 0x1234u);
  ASSERT_EQ(ctx.out.size(), 4u);
  EXPECT_EQ(ctx.arg<u32>(0), 41u);
  EXPECT_EQ(ctx.out[0], 42);
}

TEST(ServiceManager, GetServiceNameIsAtMostEightBytes) {
  struct Case {
    std::string payload;
    u64 size;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{{std::string("acc:u0\0\0", 8), 8, "acc:u0"},
                                         {"exactly8", 8, "exactly8"},
                                         {"ninechars", 16, "ninechar"},
                                         {"abcdef", 3, "abc"},
                                         {"", 0, ""}}) {
    SmService sm;
    std::string payload = c.payload;
    payload.resize(16);
    IpcCtx ctx;
    ctx.cmd = 1;
    ctx.data = reinterpret_cast<const u8*>(payload.data());
    ctx.size = c.size;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sm.handle(ctx), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ctx.out_objects.size(), 1u);
    EXPECT_EQ(ctx.out_objects[0]->name, c.name);
    EXPECT_NE(err.find("sm: GetService(" + c.name + ")\n"), std::string::npos) << err;
  }
  SmService sm;
  IpcCtx ctx;
  EXPECT_EQ(sm.handle(ctx), 0u);  // register client
  EXPECT_TRUE(ctx.out_objects.empty());
}
