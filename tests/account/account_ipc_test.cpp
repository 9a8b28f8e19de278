// The account sequence as the guest makes it: whole request messages on sessions.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/memory.h"
#include "runtime/service.h"
#include "services/profiles.h"
#include "tests/ipc/message_builder.h"

using namespace nx;
using nx::test::MessageBuilder;
using nx::test::word;

namespace {

// out: a receive buffer in guest memory (descriptors carry 39-bit guest addresses).
std::vector<u8> request(u32 handle, u32 cmd, std::vector<u8> args = {}, Buffer out = {}) {
  MessageBuilder m;
  if (out.addr) m.add_abw('b', out.addr, out.size);
  m.cmif(cmd, args);
  std::vector<u8> buf = m.build();
  CPU cpu{};
  EXPECT_EQ(ipc_request(cpu, handle, reinterpret_cast<u64>(buf.data()), buf.size()), 0u);
  return buf;
}

}  // namespace

TEST(AccountIpc, ListUsersOpenProfileReadRecord) {
  u64 acc = 0;
  ASSERT_EQ(ipc_connect("acc:u1", &acc), 0u);
  auto r = request(u32(acc), 0);
  EXPECT_EQ(word(r, 4), kMagicSfco);
  EXPECT_EQ(word(r, 6), 0u);
  EXPECT_EQ(word(r, 8), 1u);  // one user

  memory_init();
  const Buffer list{kernel_alloc(0x80, 16), 0x80};
  std::memset(reinterpret_cast<void*>(list.addr), 0xAA, list.size);
  request(u32(acc), 2, {}, list);
  const profiles::User& me = profiles::current();
  u64 first[3];
  std::memcpy(first, reinterpret_cast<const void*>(list.addr), sizeof first);
  EXPECT_EQ(first[0], me.uid_lo);
  EXPECT_EQ(first[1], me.uid_hi);
  EXPECT_EQ(first[2], 0u);

  r = request(u32(acc), 5, std::vector<u8>(16, 0));
  ASSERT_EQ(word(r, 2), 0x20u);  // one move handle: the new IProfile session
  const u32 prof = word(r, 3);
  r = request(prof, 1);
  EXPECT_EQ(word(r, 1), (32u + 56 - 8) / 4 + 4);
  u64 lo, hi;
  std::memcpy(&lo, &r[32], 8);
  std::memcpy(&hi, &r[40], 8);
  EXPECT_EQ(lo, me.uid_lo);
  EXPECT_EQ(hi, me.uid_hi);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[56])), me.nickname);
}
