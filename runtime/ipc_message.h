// The console's IPC message format over a message buffer: decoding a request's HIPC
// header and descriptors, its domain and CMIF headers, and writing replies. Every read
// and write is checked against the buffer's size, since the guest writes the message.
#pragma once
#include <vector>

#include "runtime/ipc.h"
#include "runtime/types.h"

namespace nx {

// Where the raw data of a decoded request lies.
struct IpcMessage {
  u64 raw_start = 0;  // byte offset of the raw data in the buffer
  u32 raw_words = 0;  // raw data size in words
};

// The 16-byte domain header that precedes the CMIF payload on a domain session.
struct DomainHeader {
  u8 command = 0;       // 1 send, 2 close
  u8 object_count = 0;  // input object ids after the payload
  u16 payload_size = 0;
  u32 object_id = 0;
};

constexpr u32 kMagicSfci = 0x49434653;  // "SFCI"
constexpr u32 kMagicSfco = 0x4F434653;  // "SFCO"

inline u64 align_up(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }

// Decodes the HIPC header, special header, process id, handles, X/A/B/W descriptors and
// the C list of the message in buf[0, bound) into ctx (type, copy_in, move_in, pid, a, b,
// x, c). Returns 0, or kResultMessageTooLarge when any part (raw data included) would lie
// past bound.
u32 ipc_decode(const u8* buf, u64 bound, IpcCtx& ctx, IpcMessage& msg);

// Reads the domain header at byte offset at and its input object ids into ctx.in_objects.
u32 ipc_read_domain(const u8* buf, u64 bound, u64 at, DomainHeader& dh, IpcCtx& ctx);

// Reads the CMIF header at byte offset at: ctx.cmd, ctx.data and ctx.size (raw size x 4 -
// 32 bytes, 0 below 9 words). magic receives the header's first word.
u32 ipc_read_cmif(const u8* buf, u64 bound, u64 at, const IpcMessage& msg, IpcCtx& ctx,
                  u32& magic);

// Whether the CMIF or TIPC reply of ctx would fit the buffer once more_move further move
// handles (and, for CMIF, ids out object ids) are added: asked before any session or
// domain object is made for it. The header's handle counts are four bits each.
bool ipc_cmif_reply_fits(const IpcCtx& ctx, u64 more_move, u64 ids, bool domain);
bool ipc_tipc_reply_fits(const IpcCtx& ctx, u64 more_move);

// Writes the CMIF reply (handles, optional domain header with the number of out object
// ids, "SFCO", result, payload, object ids) over the first kIpcBufferSize bytes. Returns
// kResultMessageTooLarge and writes nothing when it would not fit (or a handle count
// exceeds what the header can say).
u32 ipc_write_cmif_reply(u8* buf, const IpcCtx& ctx, u32 result, bool domain,
                         const std::vector<u32>& out_ids);

// Writes the TIPC reply (handles, result, payload) with word 0 = type; same refusal.
u32 ipc_write_tipc_reply(u8* buf, const IpcCtx& ctx, u32 result, u16 type);

// The answer to a domain close: all zero but word 1 = 8.
void ipc_write_domain_close_reply(u8* buf);

}  // namespace nx
