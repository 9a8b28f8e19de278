// Whole requests through sessions: plain, domain, control, TIPC, close, and refusals.
#include <gtest/gtest.h>

#include "runtime/session.h"
#include "runtime/sm.h"
#include "tests/ipc/message_builder.h"

using namespace nx;
using nx::test::bytes_of;
using nx::test::MessageBuilder;
using nx::test::word;

namespace {

ServiceRegistrar g_child("test:child", [] {
  auto s = std::make_shared<Service>("test:child");
  s->handlers[7] = [](IpcCtx& ctx) {
    ctx.push<u32>(0xC0FFEE);
    return 0x77u;
  };
  return s;
});

ServiceRegistrar g_echo("test:echo", [] {
  auto s = std::make_shared<Service>("test:echo");
  s->handlers[1] = [](IpcCtx& ctx) {
    ctx.push<u32>(ctx.arg<u32>(0) + 1);
    return 0u;
  };
  s->handlers[2] = [](IpcCtx& ctx) {
    ctx.out_objects.push_back(make_service("test:child"));
    return 0u;
  };
  s->handlers[3] = [](IpcCtx& ctx) {
    ctx.out.assign(300, 1);
    return 0u;
  };
  // Replies too large to be written: many new objects, or move handles with too much data.
  s->handlers[5] = [](IpcCtx& ctx) {
    for (u32 i = 0; i < ctx.arg<u32>(0); i++) ctx.out_objects.push_back(make_service("test:child"));
    return 0u;
  };
  s->handlers[6] = [](IpcCtx& ctx) {
    for (int i = 0; i < 3; i++) {
      ctx.out_copy.push_back(handle_add(std::make_shared<KEvent>(std::make_shared<EventState>())));
      ctx.out_move.push_back(handle_add(std::make_shared<KEvent>(std::make_shared<EventState>())));
    }
    ctx.out.assign(300, 1);
    return 0u;
  };
  s->handlers[4] = [](IpcCtx& ctx) {
    ctx.push<u32>(u32(ctx.in_objects.size()));
    ctx.push<u32>(ctx.in_objects.empty() ? 0 : ctx.in_objects[0]);
    return 0u;
  };
  return s;
});

struct Request {
  std::vector<u8> buf;
  u32 result;
};

Request send(u32 handle, const MessageBuilder& m, size_t size = 256) {
  CPU cpu{};
  Request r{m.build(size), 0};
  r.result = ipc_request(cpu, handle, reinterpret_cast<u64>(r.buf.data()), r.buf.size());
  return r;
}

MessageBuilder cmif(u32 cmd, std::vector<u8> args = {}, u16 type = 4) {
  MessageBuilder m;
  m.type = type;
  m.cmif(cmd, args);
  return m;
}

MessageBuilder domain(u32 object, u32 cmd, std::vector<u8> args = {}, u8 dcmd = 1,
                      std::vector<u32> ids = {}) {
  MessageBuilder m;
  m.cmif(cmd, args, true, dcmd, object, ids);
  return m;
}

std::vector<u8> u32_bytes(u32 v) {
  std::vector<u8> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

u32 echo_session() { return new_session_handle(make_service("test:echo")); }

}  // namespace

TEST(IpcSession, InvalidHandleLeavesTheBufferAlone) {
  testing::internal::CaptureStderr();
  auto r = send(0x7FFFFFF, cmif(1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.result, 0xE401u);
  EXPECT_EQ(r.buf, cmif(1).build());
  EXPECT_NE(err.find("ipc: request on invalid handle 7ffffff"), std::string::npos);
}

TEST(IpcSession, PlainRequestAndReply) {
  u32 h = echo_session();
  auto r = send(h, cmif(1, u32_bytes(41)));
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(word(r.buf, 0), 0u);
  EXPECT_EQ(word(r.buf, 1), 11u);
  EXPECT_EQ(word(r.buf, 4), kMagicSfco);
  EXPECT_EQ(word(r.buf, 6), 0u);
  EXPECT_EQ(word(r.buf, 8), 42u);
}

TEST(IpcSession, ControlCommands) {
  u32 h = echo_session();
  auto r = send(h, cmif(3, {}, 5));  // pointer buffer size
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(word(r.buf, 8) & 0xFFFF, 0x8000u);
  EXPECT_EQ(word(r.buf, 1), (34u - 8) / 4 + 4);

  r = send(h, cmif(2, {}, 7));  // clone
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(word(r.buf, 2), 0x20u);
  u32 clone = word(r.buf, 3);
  EXPECT_EQ(word(r.buf, 4), kMagicSfco);  // after 16 bytes of handle header
  r = send(clone, cmif(1, u32_bytes(1)));
  EXPECT_EQ(word(r.buf, 8), 2u);

  testing::internal::CaptureStderr();
  r = send(h, cmif(9, {}, 5));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ipc: control cmd 9"), std::string::npos);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(word(r.buf, 6), 0u);
}

TEST(IpcSession, PlainSessionOutObjectIsANewSession) {
  u32 h = echo_session();
  auto r = send(h, cmif(2));
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(word(r.buf, 2), 0x20u);
  u32 child = word(r.buf, 3);
  r = send(child, cmif(7));
  EXPECT_EQ(word(r.buf, 6), 0x77u);
  EXPECT_EQ(word(r.buf, 8), 0xC0FFEEu);
}

TEST(IpcSession, DomainConversionObjectsCloneAndClose) {
  u32 h = echo_session();
  auto r = send(h, cmif(0, {}, 5));  // convert to domain
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(word(r.buf, 8), 1u);

  // A request to object 1 that makes a new object: it gets id 2, after a domain header.
  r = send(h, domain(1, 2));
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(word(r.buf, 4), 1u);  // one out object id
  EXPECT_EQ(word(r.buf, 8), kMagicSfco);
  EXPECT_EQ(word(r.buf, 12), 2u);
  EXPECT_EQ(word(r.buf, 1), (52u - 8) / 4 + 4);

  r = send(h, domain(2, 7));
  EXPECT_EQ(word(r.buf, 10), 0x77u);
  EXPECT_EQ(word(r.buf, 12), 0xC0FFEEu);

  r = send(h, domain(1, 4, {}, 1, {0x1234}));
  EXPECT_EQ(word(r.buf, 12), 1u);
  EXPECT_EQ(word(r.buf, 13), 0x1234u);

  // A clone shares the domain.
  r = send(h, cmif(2, {}, 5));
  u32 clone = word(r.buf, 3);
  r = send(clone, domain(2, 7));
  EXPECT_EQ(word(r.buf, 12), 0xC0FFEEu);

  // Closing object 2 answers word 1 = 8 and nothing else, for both sessions.
  r = send(h, domain(2, 0, {}, 2));
  ASSERT_EQ(r.result, 0u);
  for (size_t i = 0; i < 64; i++) EXPECT_EQ(word(r.buf, i), i == 1 ? 8u : 0u);
  testing::internal::CaptureStderr();
  auto gone = send(clone, domain(2, 7));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(gone.result, 0xF601u);
  EXPECT_EQ(gone.buf, domain(2, 7).build());
  EXPECT_NE(err.find("ipc: test:echo domain object 2 not found"), std::string::npos);

  // Ids are not reused.
  r = send(h, domain(1, 2));
  EXPECT_EQ(word(r.buf, 12), 3u);
}

TEST(IpcSession, CloseRemovesOnlyThatHandle) {
  u32 h = echo_session();
  auto r = send(h, cmif(2, {}, 5));
  u32 clone = word(r.buf, 3);
  MessageBuilder close;
  close.type = 2;
  r = send(h, close);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.buf, close.build());  // nothing written back
  EXPECT_EQ(handle_get(h), nullptr);
  EXPECT_EQ(send(h, cmif(1)).result, 0xE401u);
  EXPECT_EQ(send(clone, cmif(1, u32_bytes(5))).result, 0u);
  close.type = 15;
  EXPECT_EQ(send(clone, close).result, 0u);
  EXPECT_EQ(handle_get(clone), nullptr);
}

TEST(IpcSession, TipcRequest) {
  u32 h = echo_session();
  MessageBuilder m;
  m.type = 17;
  m.raw = u32_bytes(9);
  auto r = send(h, m);
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(word(r.buf, 0), 17u);
  EXPECT_EQ(word(r.buf, 1), 2u);
  EXPECT_EQ(word(r.buf, 2), 0u);
  EXPECT_EQ(word(r.buf, 3), 10u);

  m.type = 18;  // command 2 makes a new session
  m.raw.clear();
  r = send(h, m);
  EXPECT_EQ(word(r.buf, 0), 18u);
  EXPECT_EQ(word(r.buf, 1), 0x80000000u | 1);
  EXPECT_EQ(word(r.buf, 2), 0x20u);
  EXPECT_NE(handle_get_as<KSession>(word(r.buf, 3)), nullptr);
}

TEST(IpcSession, BadMagicIsLoggedAndServed) {
  u32 h = echo_session();
  MessageBuilder m = cmif(1, u32_bytes(1));
  auto buf = m.build();
  buf[16] = 'X';
  CPU cpu{};
  testing::internal::CaptureStderr();
  u32 r = ipc_request(cpu, h, reinterpret_cast<u64>(buf.data()), buf.size());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(word(buf, 8), 2u);
  EXPECT_NE(err.find("ipc: test:echo bad magic 49434658 (data_start 2, ndata 9)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("   w[4] = 49434658"), std::string::npos);
  EXPECT_NE(err.find("   w[15] = "), std::string::npos);
}

// Requests and replies that do not fit the buffer are answered with an error and the
// buffer is left as the guest wrote it.
TEST(IpcSession, OversizedMessagesAreRefused) {
  u32 h = echo_session();
  testing::internal::CaptureStderr();

  MessageBuilder too_long = cmif(1);
  too_long.raw_words = 1000;
  auto r = send(h, too_long);
  EXPECT_EQ(r.result, 0x20601u);
  EXPECT_EQ(r.buf, too_long.build());

  r = send(h, cmif(3));  // the handler's 300 bytes cannot fit
  EXPECT_EQ(r.result, 0x20601u);
  EXPECT_EQ(r.buf, cmif(3).build());

  std::vector<u8> small = cmif(1).build(128);
  CPU cpu{};
  EXPECT_EQ(ipc_request(cpu, h, reinterpret_cast<u64>(small.data()), small.size()),
            0xCA01u);

  // A domain header whose payload size points past the buffer.
  u32 d = echo_session();
  send(d, cmif(0, {}, 5));
  MessageBuilder bad = domain(1, 1);
  auto buf = bad.build();
  buf[16 + 2] = 0xF0;
  EXPECT_EQ(ipc_request(cpu, d, reinterpret_cast<u64>(buf.data()), buf.size()),
            0x20601u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ipc: test:echo: message does not fit its buffer"), std::string::npos);

  // A user buffer larger than 256 bytes carries a larger request.
  MessageBuilder big = cmif(1, std::vector<u8>(600, 0));
  EXPECT_EQ(send(h, big, 256).result, 0x20601u);
  r = send(h, big, 0x1000);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(word(r.buf, 8), 1u);
}

// A reply refused as too large leaves nothing behind: no sessions, no domain objects,
// and the copy and move handles made for it are closed again.
TEST(IpcSession, RefusedRepliesMakeNoHandlesOrObjects) {
  testing::internal::CaptureStderr();
  u32 plain = echo_session();
  u32 next = kstate::g_next_handle;
  EXPECT_EQ(send(plain, cmif(5, u32_bytes(20))).result, 0x20601u);
  EXPECT_EQ(kstate::g_next_handle, next);
  MessageBuilder tipc;
  tipc.type = 16 + 5;
  tipc.raw = u32_bytes(20);
  EXPECT_EQ(send(plain, tipc).result, 0x20601u);
  EXPECT_EQ(kstate::g_next_handle, next);

  u32 d = echo_session();
  send(d, cmif(0, {}, 5));
  auto state = handle_get_as<KSession>(d)->domain_state;
  u32 next_id = state->next_id;
  size_t objects = state->objects.size();
  next = kstate::g_next_handle;
  EXPECT_EQ(send(d, domain(1, 5, u32_bytes(256))).result, 0x20601u);
  EXPECT_EQ(state->next_id, next_id);
  EXPECT_EQ(state->objects.size(), objects);
  EXPECT_EQ(kstate::g_next_handle, next);

  next = kstate::g_next_handle;
  EXPECT_EQ(send(plain, cmif(6)).result, 0x20601u);
  EXPECT_EQ(kstate::g_next_handle, next + 6);
  for (u32 h = next; h < kstate::g_next_handle; h++) EXPECT_EQ(handle_get(h), nullptr) << h;

  // What fits is still served, objects and all.
  auto r = send(d, domain(1, 5, u32_bytes(3)));
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(state->next_id, next_id + 3);
  testing::internal::GetCapturedStderr();
}

TEST(IpcConnect, NamedPortsAndTheServiceManager) {
  testing::internal::CaptureStderr();
  u64 h = 0;
  EXPECT_EQ(ipc_connect("acc:u1", &h), 0u);
  auto s = handle_get_as<KSession>(u32(h));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->service->name, "acc:u1");
  EXPECT_FALSE(s->domain);

  u64 sm = 0;
  ASSERT_EQ(ipc_connect("sm:", &sm), 0u);
  EXPECT_NE(std::dynamic_pointer_cast<SmService>(handle_get_as<KSession>(u32(sm))->service),
            nullptr);
  EXPECT_EQ(send(u32(sm), cmif(0)).result, 0u);
  auto r = send(u32(sm), cmif(1, bytes_of(std::string("test:echo\0\0\0\0\0\0\0", 16))));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ConnectToNamedPort(acc:u1)"), std::string::npos);
  EXPECT_NE(err.find("sm: GetService(test:ech)"), std::string::npos);
  ASSERT_EQ(word(r.buf, 2), 0x20u);
  EXPECT_EQ(handle_get_as<KSession>(word(r.buf, 3))->service->name, "test:ech");
}
