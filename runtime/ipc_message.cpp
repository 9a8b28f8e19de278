#include "runtime/ipc_message.h"

#include <cstring>

namespace nx {
namespace {

u32 rd32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

void wr32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// Sequential reader over buf[0, bound) that refuses to step past bound.
struct Reader {
  const u8* buf;
  u64 bound;
  u64 pos;
  bool ok = true;

  bool fits(u64 n) const { return ok && pos <= bound && n <= bound - pos; }
  u32 word() {
    if (!fits(4)) {
      ok = false;
      return 0;
    }
    u32 v = rd32(buf + pos);
    pos += 4;
    return v;
  }
};

Buffer x_descriptor(u32 a, u32 b) {
  u64 addr = b | (u64((a >> 12) & 0xF) << 32) | (u64((a >> 6) & 0x7) << 36);
  return {addr, a >> 16};
}

Buffer abw_descriptor(u32 a, u32 b, u32 c) {
  u64 addr = b | (u64((c >> 28) & 0xF) << 32) | (u64((c >> 2) & 0x7) << 36);
  u64 size = a | (u64((c >> 24) & 0xF) << 32);
  return {addr, size};
}

Buffer c_descriptor(u32 a, u32 b) { return {a | (u64(b & 0xFFFF) << 32), b >> 16}; }

// The handle header both reply kinds share; returns the position after it.
u64 write_handles(u8* buf, const IpcCtx& ctx) {
  if (ctx.out_copy.empty() && ctx.out_move.empty()) return 8;
  wr32(buf + 4, 0x80000000u);
  wr32(buf + 8, u32(ctx.out_move.size() << 5) | u32(ctx.out_copy.size() << 1));
  u64 pos = 12;
  for (u32 h : ctx.out_copy) wr32(buf + pos, h), pos += 4;
  for (u32 h : ctx.out_move) wr32(buf + pos, h), pos += 4;
  return pos;
}

u64 handles_end(const IpcCtx& ctx) {
  if (ctx.out_copy.empty() && ctx.out_move.empty()) return 8;
  return 12 + 4 * (ctx.out_copy.size() + ctx.out_move.size());
}

}  // namespace

u32 ipc_decode(const u8* buf, u64 bound, IpcCtx& ctx, IpcMessage& msg) {
  Reader r{buf, bound, 0};
  u32 w0 = r.word();
  u32 w1 = r.word();
  if (!r.ok) return kResultMessageTooLarge;
  ctx.type = u16(w0 & 0xFFFF);
  u32 nx = (w0 >> 16) & 0xF, na = (w0 >> 20) & 0xF, nb = (w0 >> 24) & 0xF, nw = (w0 >> 28) & 0xF;
  u32 raw = w1 & 0x3FF;
  u32 cmode = (w1 >> 10) & 0xF;
  if (w1 & 0x80000000u) {
    u32 sh = r.word();
    if (sh & 1) {
      u64 lo = r.word();
      u64 hi = r.word();
      ctx.pid = lo | (hi << 32);
    }
    u32 ncopy = (sh >> 1) & 0xF, nmove = (sh >> 5) & 0xF;
    for (u32 i = 0; i < ncopy && r.ok; i++) ctx.copy_in.push_back(r.word());
    for (u32 i = 0; i < nmove && r.ok; i++) ctx.move_in.push_back(r.word());
  }
  for (u32 i = 0; i < nx && r.ok; i++) {
    u32 a = r.word(), b = r.word();
    ctx.x.push_back(x_descriptor(a, b));
  }
  for (u32 i = 0; i < na + nb + nw && r.ok; i++) {
    u32 a = r.word(), b = r.word(), c = r.word();
    Buffer d = abw_descriptor(a, b, c);
    if (i < na) ctx.a.push_back(d);
    else if (i < na + nb) ctx.b.push_back(d);
    // exchange descriptors are dropped
  }
  if (!r.ok) return kResultMessageTooLarge;
  msg.raw_start = r.pos;
  msg.raw_words = raw;
  if (!r.fits(u64(raw) * 4)) return kResultMessageTooLarge;
  r.pos += u64(raw) * 4;
  u32 nc = cmode == 2 ? 1 : cmode > 2 ? cmode - 2 : 0;
  for (u32 i = 0; i < nc && r.ok; i++) {
    u32 a = r.word(), b = r.word();
    ctx.c.push_back(c_descriptor(a, b));
  }
  return r.ok ? 0 : kResultMessageTooLarge;
}

u32 ipc_read_domain(const u8* buf, u64 bound, u64 at, DomainHeader& dh, IpcCtx& ctx) {
  if (at > bound || bound - at < 16) return kResultMessageTooLarge;
  dh.command = buf[at];
  dh.object_count = buf[at + 1];
  std::memcpy(&dh.payload_size, buf + at + 2, 2);
  dh.object_id = rd32(buf + at + 4);
  u64 ids = at + 16 + dh.payload_size;
  if (ids > bound || (bound - ids) / 4 < dh.object_count) return kResultMessageTooLarge;
  for (u32 i = 0; i < dh.object_count; i++) ctx.in_objects.push_back(rd32(buf + ids + 4 * i));
  return 0;
}

u32 ipc_read_cmif(const u8* buf, u64 bound, u64 at, const IpcMessage& msg, IpcCtx& ctx,
                  u32& magic) {
  if (at > bound || bound - at < 16) return kResultMessageTooLarge;
  magic = rd32(buf + at);
  ctx.cmd = rd32(buf + at + 8);
  u64 data = at + 16;
  ctx.size = msg.raw_words < 9 ? 0 : u64(msg.raw_words) * 4 - 32;
  if (ctx.size > bound - data) return kResultMessageTooLarge;
  ctx.data = buf + data;
  return 0;
}

bool ipc_cmif_reply_fits(const IpcCtx& ctx, u64 more_move, u64 ids, bool domain) {
  u64 ncopy = ctx.out_copy.size(), nmove = ctx.out_move.size() + more_move;
  if (ncopy > 15 || nmove > 15) return false;
  u64 after_handles = ncopy + nmove ? 12 + 4 * (ncopy + nmove) : 8;
  u64 pos = align_up(after_handles, 16) + (domain ? 16 : 0) + 16 + ctx.out.size();
  if (ids) pos = align_up(pos, 4) + 4 * ids;
  return pos <= kIpcBufferSize;
}

bool ipc_tipc_reply_fits(const IpcCtx& ctx, u64 more_move) {
  u64 ncopy = ctx.out_copy.size(), nmove = ctx.out_move.size() + more_move;
  if (ncopy > 15 || nmove > 15) return false;
  u64 after_handles = ncopy + nmove ? 12 + 4 * (ncopy + nmove) : 8;
  return after_handles + 4 + ctx.out.size() <= kIpcBufferSize;
}

u32 ipc_write_cmif_reply(u8* buf, const IpcCtx& ctx, u32 result, bool domain,
                         const std::vector<u32>& out_ids) {
  if (!ipc_cmif_reply_fits(ctx, 0, out_ids.size(), domain)) return kResultMessageTooLarge;
  u64 after_handles = handles_end(ctx);
  u64 pos;

  std::memset(buf, 0, kIpcBufferSize);
  write_handles(buf, ctx);
  pos = align_up(after_handles, 16);
  if (domain) {
    wr32(buf + pos, u32(out_ids.size()));
    pos += 16;
  }
  wr32(buf + pos, kMagicSfco);
  wr32(buf + pos + 8, result);
  pos += 16;
  if (!ctx.out.empty()) std::memcpy(buf + pos, ctx.out.data(), ctx.out.size());
  pos += ctx.out.size();
  if (!out_ids.empty()) {
    pos = align_up(pos, 4);
    for (u32 id : out_ids) wr32(buf + pos, id), pos += 4;
  }
  u32 w1 = rd32(buf + 4);
  wr32(buf + 0, 0);
  wr32(buf + 4, w1 | u32((pos - after_handles) / 4 + 4));
  return 0;
}

u32 ipc_write_tipc_reply(u8* buf, const IpcCtx& ctx, u32 result, u16 type) {
  if (!ipc_tipc_reply_fits(ctx, 0)) return kResultMessageTooLarge;
  u64 after_handles = handles_end(ctx);

  std::memset(buf, 0, kIpcBufferSize);
  write_handles(buf, ctx);
  wr32(buf + after_handles, result);
  if (!ctx.out.empty()) std::memcpy(buf + after_handles + 4, ctx.out.data(), ctx.out.size());
  u32 w1 = rd32(buf + 4);
  wr32(buf + 0, type);
  wr32(buf + 4, w1 | u32((ctx.out.size() + 3) / 4 + 1));
  return 0;
}

void ipc_write_domain_close_reply(u8* buf) {
  std::memset(buf, 0, kIpcBufferSize);
  wr32(buf + 4, 8);
}

}  // namespace nx
