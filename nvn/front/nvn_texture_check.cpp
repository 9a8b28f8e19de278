/*
 * Detects CPU writes to texture memory between uses. check_linear_content first limits how often
 * it runs per present. It then limits the range to what the texture's memory pool holds. For a
 * large pitch-linear range it asks the platform's write watch whether the range was written;
 * otherwise it hashes the bytes with hash_memory and compares the result with the hash stored in
 * the texture. A change sets the texture's stale flag, and next_check_frame, content_hash and
 * write_watched carry the state from one check to the next.
 */
#include "nvn/front/nvn_texture_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/resources/gpu_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::nvn {
namespace {

using ull = unsigned long long;

constexpr u64 kPrime = 0x100000001B3ull;
constexpr u64 kWatchedMinimum = 1ull << 20;

inline u64 load64(const u8* p) {
  u64 w;
  std::memcpy(&w, p, 8);  // the host is little-endian, as the hash's words are
  return w;
}

inline u64 step(u64 s, u64 w) { return (s ^ w) * kPrime + (s >> 29); }

u64 hash_small() {
  static const u64 bytes = [] {
    auto v = plat::env("NX_HASH_SMALL");
    return v ? std::strtoull(v->c_str(), nullptr, 10) : 0ull;
  }();
  return bytes;
}

// The bytes the texture's pool holds from its data on: the storage size the guest
// described may run past the pool, and a pool made again elsewhere holds none of them.
u64 pool_bytes(const Texture& t) {
  MemoryPool* pool = get<MemoryPool>(t.pool);
  if (!pool) return 0;
  // A pool with no host memory is measured by the extent the replay side knows for the texture's
  // GPU address.
  if (!pool->memory) return std::min(t.storage_size, replay::guest_extent(t.gpu));
  // When data no longer points into this pool's memory, nothing is hashed; otherwise the length is
  // clamped to the pool, so offset 0xF000 in a 0x10000 pool with 0x4000 bytes of storage gives
  // 0x1000.
  if (t.offset >= pool->size || reinterpret_cast<u64>(t.data) != pool->memory + t.offset) return 0;
  return std::min(t.storage_size, pool->size - t.offset);
}

}  // namespace

u64 hash_memory(const u8* data, u64 length) {
  u64 h = 0x9E3779B97F4A7C09ull;
  const u64 blocks = length / 32;
  if (blocks) {
    u64 s0 = 0x9E3779B97F4A7C15ull, s1 = 1, s2 = 2, s3 = 3;
    const u8* p = data;
    for (u64 b = 0; b < blocks; ++b, p += 32) {
      s0 = step(s0, load64(p));
      s1 = step(s1, load64(p + 8));
      s2 = step(s2, load64(p + 16));
      s3 = step(s3, load64(p + 24));
    }
    h = s0 ^ (s1 * 3) ^ (s2 * 5) ^ (s3 * 7);
  }
  // Whole 8-byte words after the last 32-byte block go through one lane; a length under 32 bytes
  // hashes only these words from the starting value.
  for (u64 w = blocks * 4; w < length / 8; ++w) h = step(h, load64(data + w * 8));
  return h;
}

void check_linear_content(Texture& t) {
  const u64 frame = g_frame.load(std::memory_order_relaxed);
  const u64 small_limit = hash_small();
  const bool small = small_limit != 0 && t.storage_size <= small_limit;
  if (t.stride == 0 && !small) return;
  if (!t.data) return;
  std::shared_ptr<GpuImage> image = t.image.load();
  // Images the GPU has rendered into are not checked.
  if (!image || image->rendered) return;
  // Unwatched textures are checked every fourth present, watched ones every present: after a check
  // at frame 9 next_check_frame is 10, so an unwatched texture is next checked at frame 13 and a
  // watched one at frame 10.
  if (t.next_check_frame && t.next_check_frame + 1 + (t.write_watched ? 0 : 3) > frame + 1) return;
  t.next_check_frame = frame + 1;

  const u64 address = reinterpret_cast<u64>(t.data);
  const u64 length = pool_bytes(t);
  MemoryUse use;
  if (guest_released(address, length)) return;
  if (t.stride && length >= kWatchedMinimum) {
    // The watch is tried only while no hash has been stored; when it cannot be added, the check
    // falls through to hashing.
    if (!t.write_watched && t.content_hash == 0) t.write_watched = plat::write_watch_add(address, length) != 0;
    if (t.write_watched) {
      static u64 written = 0;
      if (plat::write_watch_take(address) && t.content_hash) {
        t.stale.exchange(1);
        ++written;
        if (written == 1 || written % 100 == 0)
          log("nvn: watched texture written by the CPU (%llu times)", (ull)written);
      }
      // content_hash 1 marks the first take as done, so a write seen by that first take, before
      // there is any baseline, does not mark the texture stale.
      t.content_hash = 1;
      return;
    }
  }

  const u64 h = hash_memory(t.data, length);
  // The first hash only records a baseline.
  if (t.content_hash && t.content_hash != h) {
    t.stale.exchange(1);
    if (!t.stride) {
      static u64 lines = 0;
      if (lines < 100) {
        ++lines;
        log("nvn: block-linear texture %llux%u f%x (%llu bytes) changed by the CPU", (ull)t.width, t.height,
            t.format, (ull)t.storage_size);
      }
    }
  }
  t.content_hash = h;
}

}  // namespace nx::nvn
