/*
 * Reads of guest memory and small helpers for the tracers: guest_read maps an NVN GPU address to
 * host bytes and clips the length to both the request and guest_extent, bound_read first clips a
 * buffer range to a cap, and floats_at reads four floats with zeros wherever the read runs short.
 */
#include "nvn/diag/trace_read.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_program.h"

namespace nx::nvn::replay {

GuestRead guest_read(u64 gpu, u64 want) {
  GuestRead r;
  if (!gpu || !want) return r;
  const u8* p = guest_bytes(gpu);
  if (!p) return r;
  const u64 n = std::min(want, guest_extent(gpu));
  if (!n) return r;
  r.bytes = p;
  r.size = n;
  return r;
}

GuestRead bound_read(const BufferRange& range, u64 cap) { return guest_read(range.address, std::min(range.size, cap)); }

void floats_at(const GuestRead& r, u64 at, float out[4]) {
  for (u64 k = 0; k < 4; ++k) {
    out[k] = 0;
    if (r.bytes && at + 4 * k + 4 <= r.size) std::memcpy(&out[k], r.bytes + at + 4 * k, 4);
  }
}

u64 draw_number() { return g_stats[kStatPerformed]; }
u64 frame_number() { return g_frame.load(std::memory_order_relaxed); }

void appendf(std::string& out, const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  // vsnprintf returns the full length it wanted, so longer output is cut to 1023 bytes; a negative
  // result appends nothing.
  if (n > 0) out.append(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

const char* key_of(const ShaderInfo* s) { return s ? s->key.c_str() : "-"; }

}  // namespace nx::nvn::replay
