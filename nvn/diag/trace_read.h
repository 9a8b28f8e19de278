// Guest reads of the draw traces: every one stops where the bytes' pool (or mapping) ends
// and at the size the caller may read, so a probe never reads past guest memory.
#pragma once
#include <string>

#include "nvn/replay/nvn_replay_state.h"
#include "runtime/types.h"

namespace nx::nvn {
struct ShaderInfo;
}

namespace nx::nvn::replay {

struct GuestRead {
  const u8* bytes = nullptr;  // null: unmapped (or address 0)
  u64 size = 0;               // readable bytes from `bytes`
};

// At most `want` bytes from an NVN GPU address.
GuestRead guest_read(u64 gpu, u64 want);
// At most `cap` bytes of a bound range (its size first).
GuestRead bound_read(const BufferRange& range, u64 cap);
// The four floats (or words) at byte `at`; zeros for the ones the read does not hold.
void floats_at(const GuestRead& r, u64 at, float out[4]);

// The replay's count of draws done, and the frame (guest presents).
u64 draw_number();
u64 frame_number();

// printf onto the end of a string.
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A shader's key, "-" without one.
const char* key_of(const ShaderInfo* s);

// Replay-state stage slots: vertex, fragment and compute.
constexpr int kVs = 0, kFs = 1, kCs = 5;

}  // namespace nx::nvn::replay
