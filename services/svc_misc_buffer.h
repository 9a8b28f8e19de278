// The buffer a service writes a list into.
#pragma once
#include "runtime/ipc.h"

namespace nx::svc {

// The first receive buffer when it has an address, else the first receive-list buffer
// when it has one; null when the request brought neither.
inline const Buffer* output_buffer(const IpcCtx& ctx) {
  if (!ctx.b.empty() && ctx.b[0].addr) return &ctx.b[0];
  if (!ctx.c.empty() && ctx.c[0].addr) return &ctx.c[0];
  return nullptr;
}

inline u8* guest_bytes(u64 addr) { return reinterpret_cast<u8*>(addr); }

}  // namespace nx::svc
