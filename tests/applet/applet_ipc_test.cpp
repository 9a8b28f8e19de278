// "appletOE" reached as the guest reaches it: sessions opened by whole request messages.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/kernel.h"
#include "runtime/service.h"
#include "services/display_settings.h"
#include "tests/ipc/message_builder.h"

using namespace nx;
using nx::test::MessageBuilder;
using nx::test::word;

namespace {

std::vector<u8> request(u32 handle, u32 cmd, std::vector<u8> args = {}) {
  MessageBuilder m;
  m.cmif(cmd, args);
  std::vector<u8> buf = m.build();
  CPU cpu{};
  EXPECT_EQ(ipc_request(cpu, handle, reinterpret_cast<u64>(buf.data()), buf.size()), 0u);
  return buf;
}

u32 opened(u32 handle, u32 cmd) {
  auto r = request(handle, cmd);
  EXPECT_EQ(word(r, 2), 0x20u);  // one move handle
  return word(r, 3);
}

}  // namespace

TEST(AppletIpc, ProxyStateGetterAndFunctions) {
  u64 oe = 0;
  ASSERT_EQ(ipc_connect("appletOE", &oe), 0u);
  const u32 proxy = opened(u32(oe), 0);
  const u32 getter = opened(proxy, 0);
  auto r = request(getter, 9);
  EXPECT_EQ(word(r, 6), 0u);
  EXPECT_EQ(word(r, 8) & 0xFF, 1u);  // in focus

  r = request(getter, 61);
  EXPECT_EQ(word(r, 2), 2u);  // one copy handle: an event nothing signals
  auto ev = handle_get_as<KEvent>(word(r, 3));
  ASSERT_TRUE(ev);
  EXPECT_FALSE(ev->signaled());

  const u32 fns = opened(proxy, 20);
  set_game_language(7);
  r = request(fns, 21);
  u64 code;
  std::memcpy(&code, &r[32], 8);
  EXPECT_EQ(code, u64('j') | u64('a') << 8);
  set_game_language(0);

  // A launch parameter of another kind is refused in the reply's result.
  u32 kind = 1;
  std::vector<u8> arg(4);
  std::memcpy(arg.data(), &kind, 4);
  r = request(fns, 1, arg);
  EXPECT_EQ(word(r, 6), 0x2A80u);
}
