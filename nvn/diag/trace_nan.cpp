// NX_TRACE_NAN: write-backs of GPU results into guest memory that hold floats of 2^40 or
// more, infinities or NaNs, with the compute shader that had the destination bound; and
// the description of every compute shader at its first dispatch.
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "nvn/diag/frame_sig.h"
#include "nvn/diag/trace_read.h"
#include "nvn/diag/traces.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn::replay {

namespace {

using ull = unsigned long long;
constexpr u32 kNanLines = 200;
// Exponent field 0xA7 and above: magnitude 2^40 or more, infinity or NaN.
constexpr u32 kExponent = 0x7f800000, kSuspicious = 0x53800000;

// Host address of a storage buffer a compute shader had bound -> that shader's key.
std::map<u64, std::string> g_nan_writers;

}  // namespace

bool trace_nan_on() {
  static const bool on = plat::env("NX_TRACE_NAN").has_value();
  return on;
}

void trace_nan_dispatch(const ShaderInfo* cs) {
  if (!trace_nan_on() || !cs) return;
  for (const BufferRange& r : g_state.storage[kCs]) {
    const u8* host = r.address ? guest_bytes(r.address) : nullptr;
    if (host) g_nan_writers[reinterpret_cast<uintptr_t>(host)] = cs->key;
  }
}

void trace_nan_write_back(const u8* values, const u8* guest, u64 size) {
  static u32 logged = 0;
  if (!trace_nan_on() || logged >= kNanLines || size < 4 || !values) return;
  u64 count = 0, first = 0;
  u32 first_bits = 0;
  for (u64 w = 0; w < size / 4; ++w) {
    u32 bits;
    std::memcpy(&bits, values + 4 * w, 4);
    if ((bits & kExponent) < kSuspicious) continue;
    if (!count) {
      first = w;
      first_bits = bits;
    }
    ++count;
  }
  if (!count) return;
  const u64 start = reinterpret_cast<uintptr_t>(guest), last = start + size - 1;
  const char* name = "";
  auto it = g_nan_writers.upper_bound(last);
  if (it != g_nan_writers.begin() && (--it)->first >= start) name = it->second.c_str();
  logged += 1;
  log("nan: frame %llu write-back %p (%llu bytes): %llu suspicious floats, first at word %llu = %08x, cs %s",
      ull(frame_number()), static_cast<const void*>(guest), ull(size), ull(count), ull(first), first_bits, name);
}

void trace_compute_once(const ShaderInfo* cs, u32 x, u32 y, u32 z) {
  if (!cs) return;
  frame_sig_dispatch(cs);
  static std::set<u64> seen;  // by uid: a freed shader's address may come back
  if (!seen.insert(cs->uid).second) return;
  std::string list;
  for (const DescriptorBinding& b : cs->reflection.bindings) appendf(list, " %s(s%u)", b.name.c_str(), b.set);
  log("nvn: compute %s groups %ux%ux%u local %ux%ux%u:%s", cs->key.c_str(), x, y, z, cs->local_size[0],
      cs->local_size[1], cs->local_size[2], list.c_str());
  for (const DescriptorBinding& b : cs->reflection.bindings) {
    BufferRange r{};
    const bool uniform = b.source == kSourceUniformBlock || b.source == kSourceUniformAsStorage;
    if (uniform && b.slot >= 0 && b.slot <= 17) r = g_state.uniform[kCs][b.slot];
    if (b.source == kSourceStorageBuffer && b.slot >= 0 && b.slot <= 15) r = g_state.storage[kCs][b.slot];
    log("  %s: %s %d -> %llx+%llx", b.name.c_str(), source_name(b.source), b.slot, ull(r.address), ull(r.size));
  }
}

}  // namespace nx::nvn::replay
