// One IPC request as a service handler sees it, and the request entry point.
#pragma once
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nx {

class Service;

// A guest buffer named by a descriptor.
struct Buffer {
  u64 addr = 0;
  u64 size = 0;
};

// One request and its reply, made on the stack of each request.
struct IpcCtx {
  CPU* cpu = nullptr;
  u32 cmd = 0;                  // CMIF command id, TIPC command (type - 16) or control command
  u16 type = 0;                 // HIPC message type
  const u8* data = nullptr;     // input payload, after the CMIF header
  u64 size = 0;                 // input payload bytes
  std::vector<u32> copy_in;     // copy handles sent
  std::vector<u32> move_in;     // move handles sent
  u64 pid = 0;                  // process id sent, else 0
  std::vector<Buffer> a;        // send buffers
  std::vector<Buffer> b;        // receive buffers
  std::vector<Buffer> x;        // send statics
  std::vector<Buffer> c;        // receive list
  std::vector<u32> in_objects;  // domain object ids sent
  std::vector<u8> out;          // reply payload
  std::vector<u32> out_copy;    // copy handles to return
  std::vector<u32> out_move;    // move handles to return
  std::vector<std::shared_ptr<Service>> out_objects;  // new service objects to return

  // Appends the bytes of v to the reply payload.
  template <class T>
  void push(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const u8* p = reinterpret_cast<const u8*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
  }

  // The input payload's T at byte offset; zero where the payload ends before it, so a
  // short request never makes a handler read past what the guest sent.
  template <class T>
  T arg(u64 offset) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T v{};
    if (data && offset < size) {
      u64 n = size - offset < sizeof(T) ? size - offset : sizeof(T);
      std::memcpy(&v, data + offset, n);
    }
    return v;
  }
};

// Results of the request call itself beside the invalid handle (0xE401); a service's
// own result travels in the reply.
constexpr u32 kResultSessionClosed = 0xF601;     // domain object not found
constexpr u32 kResultMessageTooLarge = 0x20601;  // request or reply does not fit the buffer
constexpr u32 kResultInvalidSize = 0xCA01;       // buffer smaller than a message buffer

// The size every message buffer has at least; replies are written within it.
constexpr u64 kIpcBufferSize = 0x100;

// Serves the message in [buffer, buffer + size) on the session under handle and writes
// the reply over it. Returns 0, 0xE401 (no session), kResultSessionClosed,
// kResultMessageTooLarge / kResultInvalidSize for a message or reply that does not fit its
// buffer (a refused reply makes no sessions, domain objects or move handles), or 0xD401
// when a descriptor or receive-list entry names memory the guest may not hand over (no
// handler runs).
u32 ipc_request(CPU& cpu, u32 handle, u64 buffer, u64 size);

// A new plain session on service, entered in the handle table.
u32 new_session_handle(std::shared_ptr<Service> service);

}  // namespace nx
