// The message format at byte level: decoding requests, writing replies, and refusing
// messages that do not fit their buffer.
#include <gtest/gtest.h>

#include "tests/ipc/message_builder.h"

using namespace nx;
using nx::test::MessageBuilder;
using nx::test::word;

namespace {

std::vector<u8> reply_cmif(const IpcCtx& ctx, u32 result, bool domain = false,
                           std::vector<u32> ids = {}) {
  std::vector<u8> buf(256, 0xAA);
  EXPECT_EQ(ipc_write_cmif_reply(buf.data(), ctx, result, domain, ids), 0u);
  return buf;
}

}  // namespace

TEST(IpcReply, NoHandlesFourPayloadBytes) {
  IpcCtx ctx;
  ctx.push<u32>(0xDEADBEEF);
  auto buf = reply_cmif(ctx, 0x1234);
  EXPECT_EQ(word(buf, 0), 0u);
  EXPECT_EQ(word(buf, 1), 11u);  // (36 - 8) / 4 + 4
  EXPECT_EQ(word(buf, 2), 0u);
  EXPECT_EQ(word(buf, 4), kMagicSfco);  // byte 16
  EXPECT_EQ(word(buf, 5), 0u);
  EXPECT_EQ(word(buf, 6), 0x1234u);
  EXPECT_EQ(word(buf, 8), 0xDEADBEEFu);  // byte 32
  for (size_t i = 36; i < 256; i++) ASSERT_EQ(buf[i], 0) << i;
}

TEST(IpcReply, HandlesGoBeforeThePayload) {
  struct Case {
    std::vector<u32> copy, move;
    u32 w2;
    size_t sfco_word;
  };
  for (const Case& c : std::vector<Case>{{{0x10001, 0x10002}, {}, 4, 8},
                                         {{}, {0x10005}, 0x20, 4},
                                         {{7}, {8, 9}, 0x42, 8}}) {
    IpcCtx ctx;
    ctx.out_copy = c.copy;
    ctx.out_move = c.move;
    auto buf = reply_cmif(ctx, 0);
    EXPECT_EQ(word(buf, 2), c.w2);
    EXPECT_TRUE(word(buf, 1) & 0x80000000u);
    size_t i = 3;
    for (u32 h : c.copy) EXPECT_EQ(word(buf, i++), h);
    for (u32 h : c.move) EXPECT_EQ(word(buf, i++), h);
    EXPECT_EQ(word(buf, c.sfco_word), kMagicSfco);
    u32 after = 12 + 4 * (c.copy.size() + c.move.size());
    EXPECT_EQ(word(buf, 1) & 0x3FF, (c.sfco_word * 4 + 16 - after) / 4 + 4);
  }
}

TEST(IpcReply, DomainReplyCountsObjectIdsAfterThePayload) {
  IpcCtx ctx;
  ctx.push<u16>(0x7777);
  auto buf = reply_cmif(ctx, 0, true, {2, 3});
  EXPECT_EQ(word(buf, 4), 2u);  // number of out object ids
  EXPECT_EQ(word(buf, 8), kMagicSfco);
  EXPECT_EQ(word(buf, 12) & 0xFFFF, 0x7777u);
  EXPECT_EQ(word(buf, 13), 2u);  // ids aligned up to 4 after the 2-byte payload
  EXPECT_EQ(word(buf, 14), 3u);
  EXPECT_EQ(word(buf, 1), (60 - 8) / 4 + 4);
}

TEST(IpcReply, DomainCloseIsWordOneEight) {
  std::vector<u8> buf(256, 0xAA);
  ipc_write_domain_close_reply(buf.data());
  for (size_t i = 0; i < 64; i++) EXPECT_EQ(word(buf, i), i == 1 ? 8u : 0u);
}

TEST(IpcReply, Tipc) {
  IpcCtx ctx;
  ctx.push<u32>(5);
  ctx.push<u16>(6);
  std::vector<u8> buf(256, 0xAA);
  ASSERT_EQ(ipc_write_tipc_reply(buf.data(), ctx, 0x33, 17), 0u);
  EXPECT_EQ(word(buf, 0), 17u);
  EXPECT_EQ(word(buf, 1), (6u + 3) / 4 + 1);
  EXPECT_EQ(word(buf, 2), 0x33u);
  EXPECT_EQ(word(buf, 3), 5u);
  EXPECT_EQ(word(buf, 4), 6u);

  ctx.out_move = {0x10009};
  ASSERT_EQ(ipc_write_tipc_reply(buf.data(), ctx, 0, 16), 0u);
  EXPECT_EQ(word(buf, 1), 0x80000000u | 3);
  EXPECT_EQ(word(buf, 2), 0x20u);
  EXPECT_EQ(word(buf, 3), 0x10009u);
  EXPECT_EQ(word(buf, 4), 0u);  // result
  EXPECT_EQ(word(buf, 5), 5u);
}

// A reply that cannot fit the 256-byte buffer is refused and nothing is written.
TEST(IpcReply, TooLargeIsRefusedUntouched) {
  struct Case {
    const char* what;
    size_t payload;
    size_t copies;
    size_t ids;
    bool domain;
    bool tipc;
    bool fits;
  };
  for (const Case& c : std::vector<Case>{
           {"cmif exactly full", 256 - 32, 0, 0, false, false, true},
           {"cmif one byte over", 256 - 32 + 1, 0, 0, false, false, false},
           {"domain ids over", 256 - 48 - 8, 0, 3, true, false, false},
           {"sixteen copy handles", 0, 16, 0, false, false, false},
           {"tipc exactly full", 256 - 12, 0, 0, false, true, true},
           {"tipc one byte over", 256 - 12 + 1, 0, 0, false, true, false},
           {"tipc sixteen copy handles", 0, 16, 0, false, true, false},
       }) {
    IpcCtx ctx;
    ctx.out.assign(c.payload, 0x5A);
    ctx.out_copy.assign(c.copies, 1);
    std::vector<u32> ids(c.ids, 9);
    std::vector<u8> buf(256, 0xAA);
    u32 r = c.tipc ? ipc_write_tipc_reply(buf.data(), ctx, 0, 16)
                   : ipc_write_cmif_reply(buf.data(), ctx, 0, c.domain, ids);
    EXPECT_EQ(r, c.fits ? 0u : 0x20601u) << c.what;
    if (!c.fits) {
      EXPECT_EQ(buf, std::vector<u8>(256, 0xAA)) << c.what;
    }
  }
}

TEST(IpcDecode, HeaderHandlesPidAndDescriptors) {
  MessageBuilder m;
  m.type = 6;
  m.send_pid = true;
  m.pid = 0x1122334455667788;
  m.copy = {0x10010};
  m.move = {0x10011, 0x10012};
  m.add_x(0x7F12345678, 0x1234);
  m.add_abw('a', 0x6812345000, 0xF00001000);
  m.add_abw('b', 0x5000000010, 0x20);
  m.add_abw('w', 0x1000, 0x10);
  m.add_abw('b', 0x5000000020, 0x30);
  m.add_c(0xABCD12345678, 0x40);
  m.add_c(0x100, 0x50);
  m.cmif(7, {1, 2, 3, 4, 5, 6, 7, 8});
  auto buf = m.build();

  IpcCtx ctx;
  IpcMessage msg;
  ASSERT_EQ(ipc_decode(buf.data(), buf.size(), ctx, msg), 0u);
  EXPECT_EQ(ctx.type, 6);
  EXPECT_EQ(ctx.pid, 0x1122334455667788u);
  EXPECT_EQ(ctx.copy_in, std::vector<u32>{0x10010});
  EXPECT_EQ(ctx.move_in, (std::vector<u32>{0x10011, 0x10012}));
  ASSERT_EQ(ctx.x.size(), 1u);
  EXPECT_EQ(ctx.x[0].addr, 0x7F12345678u);
  EXPECT_EQ(ctx.x[0].size, 0x1234u);
  ASSERT_EQ(ctx.a.size(), 1u);
  EXPECT_EQ(ctx.a[0].addr, 0x6812345000u);
  EXPECT_EQ(ctx.a[0].size, 0xF00001000u);
  ASSERT_EQ(ctx.b.size(), 2u);
  EXPECT_EQ(ctx.b[0].addr, 0x5000000010u);
  EXPECT_EQ(ctx.b[1].size, 0x30u);
  ASSERT_EQ(ctx.c.size(), 2u);
  EXPECT_EQ(ctx.c[0].addr, 0xABCD12345678u);
  EXPECT_EQ(ctx.c[0].size, 0x40u);
  EXPECT_EQ(ctx.c[1].addr, 0x100u);
  EXPECT_EQ(msg.raw_start, 4u * (2 + 1 + 2 + 3 + 2 + 4 * 3));

  u32 magic = 0;
  ASSERT_EQ(ipc_read_cmif(buf.data(), buf.size(), align_up(msg.raw_start, 16), msg, ctx, magic),
            0u);
  EXPECT_EQ(magic, kMagicSfci);
  EXPECT_EQ(ctx.cmd, 7u);
  EXPECT_EQ(ctx.size, 8u);
  EXPECT_EQ(ctx.data[0], 1);
  EXPECT_EQ(ctx.arg<u32>(4), 0x08070605u);
  EXPECT_EQ(ctx.arg<u32>(6), 0x0807u);  // the payload ends inside: the rest reads as zero
  EXPECT_EQ(ctx.arg<u64>(8), 0u);
}

TEST(IpcDecode, PayloadSizeFromRawSize) {
  for (int words : {0, 8, 9, 12}) {
    MessageBuilder m;
    m.cmif(1, {});
    m.raw_words = words;
    auto buf = m.build();
    IpcCtx ctx;
    IpcMessage msg;
    u32 magic;
    ASSERT_EQ(ipc_decode(buf.data(), buf.size(), ctx, msg), 0u);
    ASSERT_EQ(ipc_read_cmif(buf.data(), buf.size(), 16, msg, ctx, magic), 0u);
    EXPECT_EQ(ctx.size, words < 9 ? 0u : u64(words) * 4 - 32) << words;
  }
}

TEST(IpcDecode, DomainHeaderAndObjectIds) {
  MessageBuilder m;
  m.cmif(3, {9, 9, 9, 9}, true, 1, 5, {0x21, 0x22});
  auto buf = m.build();
  IpcCtx ctx;
  IpcMessage msg;
  ASSERT_EQ(ipc_decode(buf.data(), buf.size(), ctx, msg), 0u);
  DomainHeader dh;
  ASSERT_EQ(ipc_read_domain(buf.data(), buf.size(), 16, dh, ctx), 0u);
  EXPECT_EQ(dh.command, 1);
  EXPECT_EQ(dh.object_id, 5u);
  EXPECT_EQ(dh.payload_size, 20);
  EXPECT_EQ(ctx.in_objects, (std::vector<u32>{0x21, 0x22}));
  u32 magic;
  ASSERT_EQ(ipc_read_cmif(buf.data(), buf.size(), 32, msg, ctx, magic), 0u);
  EXPECT_EQ(magic, kMagicSfci);
  EXPECT_EQ(ctx.cmd, 3u);
}

// Messages that claim more than their buffer holds: each is refused without reading
// past the buffer (the buffers here are exactly their size, so a sanitizer run or the
// fuzzer catches any stray read).
TEST(IpcDecode, MalformedMessagesAreRefused) {
  auto words = [](std::vector<u32> w, size_t size) {
    std::vector<u8> b(size);
    std::memcpy(b.data(), w.data(), std::min(b.size(), w.size() * 4));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<u8> buf;
  };
  std::vector<Case> cases = {
      {"shorter than the header", words({4}, 4)},
      {"special header cut off", words({4, 0x80000000u}, 8)},
      {"pid past the end", words({4, 0x80000000u, 1}, 16)},
      {"handles past the end", words({4, 0x80000000u, (15 << 1) | (15 << 5)}, 64)},
      {"every descriptor count full", words({0xFFFF0004u, 0}, 256)},
      {"raw size past the end", words({4, 0x3FF}, 256)},
      {"C list past the end", words({4, 60 | (15 << 10)}, 256)},
  };
  for (auto& c : cases) {
    IpcCtx ctx;
    IpcMessage msg;
    EXPECT_EQ(ipc_decode(c.buf.data(), c.buf.size(), ctx, msg), 0x20601u) << c.what;
  }

  // Domain and CMIF headers that reach past the end.
  std::vector<u8> buf(256);
  IpcCtx ctx;
  IpcMessage msg;
  DomainHeader dh;
  u32 magic;
  EXPECT_EQ(ipc_read_domain(buf.data(), 256, 248, dh, ctx), 0x20601u);
  buf[16 + 2] = 0xFF;  // payload size 0xFFFF
  buf[16 + 3] = 0xFF;
  EXPECT_EQ(ipc_read_domain(buf.data(), 256, 16, dh, ctx), 0x20601u);
  buf[16 + 1] = 200;  // 200 object ids after an 8-byte payload
  buf[16 + 2] = 8;
  buf[16 + 3] = 0;
  EXPECT_EQ(ipc_read_domain(buf.data(), 256, 16, dh, ctx), 0x20601u);
  EXPECT_EQ(ipc_read_cmif(buf.data(), 256, 256, msg, ctx, magic), 0x20601u);
  msg.raw_words = 62;  // a payload of 216 bytes after a header at 48 ends past 256
  EXPECT_EQ(ipc_read_cmif(buf.data(), 256, 48, msg, ctx, magic), 0x20601u);
  EXPECT_EQ(ipc_read_cmif(buf.data(), 256, 16, msg, ctx, magic), 0u);
}

TEST(IpcDecode, LargeUserBufferHoldsLargeMessages) {
  MessageBuilder m;
  m.cmif(1, std::vector<u8>(1000, 7));
  auto small = m.build(256);
  auto large = m.build(0x1000);
  IpcCtx ctx;
  IpcMessage msg;
  EXPECT_EQ(ipc_decode(small.data(), small.size(), ctx, msg), 0x20601u);
  IpcCtx ctx2;
  u32 magic;
  ASSERT_EQ(ipc_decode(large.data(), large.size(), ctx2, msg), 0u);
  ASSERT_EQ(ipc_read_cmif(large.data(), large.size(), 16, msg, ctx2, magic), 0u);
  EXPECT_EQ(ctx2.size, 1000u);
}
