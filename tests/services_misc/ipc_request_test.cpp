// The services through whole guest messages: descriptors decoded by the IPC layer
// reach the handlers, and domain objects carry their state between requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "runtime/service.h"
#include "runtime/svc.h"
#include "tests/ipc/message_builder.h"

namespace {

using namespace nx;
using test::MessageBuilder;

struct Reply {
  std::vector<u8> buf;
  u32 result = 0;     // the service's result in the reply
  size_t payload = 0;  // byte offset of the reply payload
};

Reply send(u32 handle, const MessageBuilder& m) {
  CPU cpu{};
  Reply r{m.build(256)};
  EXPECT_EQ(ipc_request(cpu, handle, reinterpret_cast<u64>(r.buf.data()), r.buf.size()), 0u);
  for (size_t at = 0; at + 16 <= r.buf.size(); at += 4) {
    if (test::word(r.buf, at / 4) == 0x4F434653) {  // "SFCO"
      r.result = test::word(r.buf, at / 4 + 2);
      r.payload = at + 16;
      return r;
    }
  }
  ADD_FAILURE() << "no SFCO in the reply";
  return r;
}

u32 connect(const char* name) {
  u64 h = 0;
  EXPECT_EQ(ipc_connect(name, &h), 0u);
  return u32(h);
}

TEST(ServicesThroughIpc, SettingsLanguagesIntoAReceiveBuffer) {
  // Descriptors carry 39-bit guest addresses: the buffer lives in guest memory.
  memory_init();
  u64* codes = reinterpret_cast<u64*>(kernel_alloc(64, 16));
  u32 set = connect("set");
  MessageBuilder m;
  m.add_abw('b', reinterpret_cast<u64>(codes), 40);
  m.cmif(1, {});
  Reply r = send(set, m);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(test::word(r.buf, r.payload / 4), 5u);
  char last[9] = {};
  std::memcpy(last, &codes[4], 8);
  EXPECT_STREQ(last, "it");
  EXPECT_EQ(codes[5], 0u);  // nothing past the 40 bytes the descriptor names
}

// A descriptor that claims more than the guest has mapped fails the request with
// 0xD401 before any handler runs: the handlers write their buffers whole.
TEST(ServicesThroughIpc, BuffersPastMappedMemoryFailTheRequest) {
  memory_init();
  // One page of guest memory with an unmapped page after it; its last 16 bytes are the
  // only ones the buffers below have.
  const u64 page = kAliasBase + 0x7F000000;
  ASSERT_EQ(map_physical_memory(page, 0x1000), 0u);
  const u64 tail = page + 0x1000 - 16;
  std::memset(reinterpret_cast<void*>(tail), 0x5A, 16);

  CPU cpu{};
  u32 nfp_manager = connect("nfp:user");
  MessageBuilder create;
  create.cmif(0, {});
  std::vector<u8> cbuf = create.build();
  ASSERT_EQ(ipc_request(cpu, nfp_manager, reinterpret_cast<u64>(cbuf.data()), cbuf.size()), 0u);
  u32 nfp_user = test::word(cbuf, 3);  // the interface's session, a move handle

  struct Case {
    const char* what;
    u32 session;
    u32 cmd;
    char kind;  // descriptor kind
    u64 addr, size;
  };
  const std::vector<Case> cases = {
      {"settings language codes", connect("set"), 1, 'b', tail, 0x10000},
      {"nfp device list", nfp_user, 2, 'b', tail, 0x10000},
      {"account user list", connect("acc:u0"), 2, 'c', tail, 0xFFFF},
      {"account user list, receive buffer", connect("acc:u0"), 2, 'b', tail, 0x10000},
      {"send buffer past the page", connect("set"), 1, 'a', tail, 0x20},
      {"send static past the page", connect("set"), 1, 'x', tail, 0x20},
      {"receive buffer at address 0", connect("set"), 1, 'b', 0, 0x10},
      {"receive buffer where no module is loaded", connect("set"), 1, 'b', kModulesBase, 0x10},
  };
  for (const Case& c : cases) {
    MessageBuilder m;
    if (c.kind == 'c') m.add_c(c.addr, u32(c.size));
    else if (c.kind == 'x') m.add_x(c.addr, u32(c.size));
    else m.add_abw(c.kind, c.addr, c.size);
    m.cmif(c.cmd, {});
    std::vector<u8> buf = m.build();
    EXPECT_EQ(ipc_request(cpu, c.session, reinterpret_cast<u64>(buf.data()), buf.size()), 0xD401u)
        << c.what;
    EXPECT_EQ(buf, m.build()) << c.what << ": the message is left as it was";
  }
  for (u64 i = 0; i < 16; i++) EXPECT_EQ(reinterpret_cast<u8*>(tail)[i], 0x5A) << i;

  // The 16 bytes that are there serve.
  MessageBuilder fits;
  fits.add_abw('b', tail, 16);
  fits.cmif(1, {});
  Reply r = send(connect("set"), fits);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(test::word(r.buf, r.payload / 4), 2u);
}

TEST(ServicesThroughIpc, NfpInterfaceInADomainKeepsItsState) {
  u32 nfp = connect("nfp:user");
  MessageBuilder convert;
  convert.type = 5;
  convert.cmif(0, {});
  Reply c = send(nfp, convert);
  u32 manager = test::word(c.buf, c.payload / 4);

  MessageBuilder open;
  open.cmif(0, {}, true, 1, manager);
  Reply o = send(nfp, open);
  ASSERT_EQ(o.result, 0u);
  u32 user = test::word(o.buf, o.payload / 4);  // the new object's id follows the payload
  EXPECT_NE(user, manager);

  auto request = [&](u32 cmd) {
    MessageBuilder m;
    m.cmif(cmd, {}, true, 1, user);
    return send(nfp, m);
  };
  EXPECT_EQ(request(5).result, 0xA073u);
  EXPECT_EQ(request(0).result, 0u);
  EXPECT_EQ(request(5).result, 0x8073u);
  Reply state = request(19);
  EXPECT_EQ(test::word(state.buf, state.payload / 4), 1u);
}

}  // namespace
