// Serving one IPC request: session look-up, control commands, domains, dispatch to the
// service and the reply, all under the IPC lock.
#include "runtime/session.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/ipc_message.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx {
namespace {

// Held for the whole request, handler included, so IPC is served one request at a
// time; recursive because a handler may make sessions or requests itself. Taken before
// the kernel lock, never while holding it.
std::recursive_mutex g_ipc;

u32 rd32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

bool trace_clock() { return plat::env("NX_TRACE_CLOCK").has_value(); }

u32 refuse(const KSession& s, u32 handle, u32 result) {
  log("ipc: %s: message does not fit its buffer (handle %x, result %#x)", s.service->name.c_str(),
      handle, result);
  return result;
}

void log_bad_magic(const Service& target, const u8* buf, u32 magic, const IpcMessage& msg) {
  log("ipc: %s bad magic %08x (data_start %zu, ndata %u)", target.name.c_str(), magic,
      size_t(msg.raw_start / 4), msg.raw_words);
  for (int i = 0; i < 16; i++) log("   w[%d] = %08x", i, rd32(buf + 4 * i));
}

void trace_clock_request(const Service& target, const IpcCtx& ctx, const IpcMessage& msg,
                         u64 aligned, bool domain) {
  const std::string& n = target.name;
  if (n == "ITimeZoneService" && (ctx.cmd == 100 || ctx.cmd == 101)) {
    long long rawarg = ctx.arg<s64>(0);
    log("time trace: ipc cmd=%u ndata=%u start=%zu aligned=%llu domain=%d size=%zu rawarg=%lld",
        ctx.cmd, msg.raw_words, size_t(msg.raw_start / 4), (unsigned long long)aligned, domain,
        size_t(ctx.size), rawarg);
  } else if (n == "time:u" || n == "ISystemClock" || n == "ISteadyClock") {
    log("time trace: %s cmd=%u", n.c_str(), ctx.cmd);
  }
}

// Handlers read send buffers and write receive buffers whole, trusting the sizes the
// descriptors claim: each must be guest memory with that access before any runs, and
// stays so while the request holds its MemoryUse.
bool buffers_usable(const IpcCtx& ctx) {
  for (const Buffer& b : ctx.a)
    if (!guest_readable(b.addr, b.size)) return false;
  for (const Buffer& b : ctx.x)
    if (!guest_readable(b.addr, b.size)) return false;
  for (const Buffer& b : ctx.b)
    if (!guest_writable(b.addr, b.size)) return false;
  for (const Buffer& b : ctx.c)
    if (!guest_writable(b.addr, b.size)) return false;
  return true;
}

// A refused reply carries nothing: the copy and move handles made for it are closed again.
u32 refuse_reply(const KSession& s, u32 handle, IpcCtx& ctx) {
  for (u32 h : ctx.out_copy) handle_close(h);
  for (u32 h : ctx.out_move) handle_close(h);
  ctx.out_copy.clear();
  ctx.out_move.clear();
  return refuse(s, handle, kResultMessageTooLarge);
}

std::shared_ptr<KSession> new_session(std::shared_ptr<Service> service) {
  auto s = std::make_shared<KSession>();
  s->service = std::move(service);
  return s;
}

u32 control(KSession& s, IpcCtx& ctx) {
  switch (ctx.cmd) {
    case 0: {  // convert to domain
      s.domain = true;
      DomainState& d = *s.domain_state;
      d.objects[d.next_id] = s.service;
      ctx.push<u32>(d.next_id);
      d.next_id++;
      break;
    }
    case 1:  // copy from domain
      break;
    case 2:
    case 4: {  // clone
      auto clone = new_session(s.service);
      clone->domain = s.domain;
      clone->domain_state = s.domain_state;
      ctx.out_move.push_back(handle_add(clone));
      break;
    }
    case 3:  // pointer buffer size
      ctx.push<u16>(0x8000);
      break;
    default:
      log("ipc: control cmd %u", ctx.cmd);
  }
  return 0;
}

u32 serve_cmif(KSession& s, u32 handle, u8* buf, u64 bound, IpcCtx& ctx, const IpcMessage& msg) {
  u64 p = align_up(msg.raw_start, 16);
  if (g_trace) {
    u32 first = p + 4 <= bound ? rd32(buf + p) : 0;
    log("ipc: request type %u on %s (handle %x, domain %d, raw word %08x)", ctx.type,
        s.service->name.c_str(), handle, s.domain, first);
  }
  std::shared_ptr<Service> target = s.service;
  bool domain_request = s.domain && (ctx.type == 4 || ctx.type == 6);
  u64 header = p;
  if (domain_request) {
    DomainHeader dh;
    if (u32 r = ipc_read_domain(buf, bound, p, dh, ctx)) return refuse(s, handle, r);
    DomainState& d = *s.domain_state;
    if (dh.command == 2) {
      d.objects.erase(dh.object_id);
      ipc_write_domain_close_reply(buf);
      return 0;
    }
    auto it = d.objects.find(dh.object_id);
    if (it == d.objects.end()) {
      log("ipc: %s domain object %u not found", s.service->name.c_str(), dh.object_id);
      return kResultSessionClosed;
    }
    target = it->second;
    header = p + 16;
  }
  u32 magic = 0;
  if (u32 r = ipc_read_cmif(buf, bound, header, msg, ctx, magic)) return refuse(s, handle, r);
  if (magic != kMagicSfci) log_bad_magic(*target, buf, magic, msg);
  if (trace_clock()) trace_clock_request(*target, ctx, msg, p / 4, s.domain);

  u32 result;
  if (ctx.type == 5 || ctx.type == 7) {
    result = control(s, ctx);
  } else {
    if (g_trace) log("ipc: %s cmd %u", target->name.c_str(), ctx.cmd);
    result = target->handle(ctx);
  }

  // Sessions and domain ids are made only for a reply that will be written.
  u64 objects = ctx.out_objects.size();
  bool fits = s.domain ? ipc_cmif_reply_fits(ctx, 0, objects, domain_request)
                       : ipc_cmif_reply_fits(ctx, objects, 0, domain_request);
  if (!fits) return refuse_reply(s, handle, ctx);
  std::vector<u32> out_ids;
  for (auto& obj : ctx.out_objects) {
    if (s.domain) {
      DomainState& d = *s.domain_state;
      d.objects[d.next_id] = obj;
      out_ids.push_back(d.next_id++);
    } else {
      ctx.out_move.push_back(new_session_handle(obj));
    }
  }
  if (u32 r = ipc_write_cmif_reply(buf, ctx, result, domain_request, out_ids))
    return refuse(s, handle, r);
  return 0;
}

u32 serve_tipc(KSession& s, u32 handle, u8* buf, IpcCtx& ctx, const IpcMessage& msg) {
  ctx.cmd = ctx.type - 16u;
  ctx.data = buf + msg.raw_start;
  ctx.size = u64(msg.raw_words) * 4;
  if (g_trace) log("ipc: tipc %s cmd %u", s.service->name.c_str(), ctx.cmd);
  u32 result = s.service->handle(ctx);
  if (!ipc_tipc_reply_fits(ctx, ctx.out_objects.size())) return refuse_reply(s, handle, ctx);
  for (auto& obj : ctx.out_objects) ctx.out_move.push_back(new_session_handle(obj));
  if (u32 r = ipc_write_tipc_reply(buf, ctx, result, ctx.type)) return refuse(s, handle, r);
  return 0;
}

}  // namespace

u32 new_session_handle(std::shared_ptr<Service> service) {
  return handle_add(new_session(std::move(service)));
}

u32 ipc_request(CPU& cpu, u32 handle, u64 buffer, u64 size) {
  std::lock_guard<std::recursive_mutex> lock(g_ipc);
  // The buffers checked below stay mapped until the handler is done with them.
  MemoryUse use;
  auto s = handle_get_as<KSession>(handle);
  if (!s) {
    log("ipc: request on invalid handle %x", handle);
    return kResultInvalidHandle;
  }
  // Every reply is written over the buffer's first 256 bytes.
  if (size < kIpcBufferSize) return refuse(*s, handle, kResultInvalidSize);
  u8* buf = reinterpret_cast<u8*>(buffer);
  IpcCtx ctx;
  ctx.cpu = &cpu;
  IpcMessage msg;
  if (u32 r = ipc_decode(buf, size, ctx, msg)) return refuse(*s, handle, r);
  if (ctx.type == 2 || ctx.type == 15) {
    handle_close(handle);
    return 0;
  }
  if (!buffers_usable(ctx)) {
    log("ipc: %s: a descriptor names memory the request may not use (handle %x)",
        s->service->name.c_str(), handle);
    return kResultInvalidMemoryState;
  }
  if (ctx.type < 16) return serve_cmif(*s, handle, buf, size, ctx, msg);
  return serve_tipc(*s, handle, buf, ctx, msg);
}

}  // namespace nx
