// The key under which textures over the same guest storage share one image, and under
// which a released render target waits to be taken back.
#pragma once
#include <cstring>
#include <type_traits>

#include "runtime/types.h"

namespace nx::nvn {

class Texture;

struct StorageKey {
  u64 address = 0;  // the texture's data address
  u32 format = 0, width = 0, height = 0, depth = 0, levels = 0, target = 0, samples = 0;
  u32 swizzle = 0;  // the texture's own selects with NX_KEY_SWIZZLE, else 0

  // Field order, two u32 fields at a time: every map lookup of a texture's image pays it.
  bool operator<(const StorageKey& o) const {
    if (address != o.address) return address < o.address;
    const u64 a[4] = {pack(format, width), pack(height, depth), pack(levels, target), pack(samples, swizzle)};
    const u64 b[4] = {pack(o.format, o.width), pack(o.height, o.depth), pack(o.levels, o.target),
                      pack(o.samples, o.swizzle)};
    for (int i = 0; i < 4; ++i)
      if (a[i] != b[i]) return a[i] < b[i];
    return false;
  }
  // No padding: the bytes are the fields.
  bool operator==(const StorageKey& o) const { return std::memcmp(this, &o, sizeof(StorageKey)) == 0; }
  static u64 pack(u32 high, u32 low) { return u64(high) << 32 | low; }
};
static_assert(std::has_unique_object_representations_v<StorageKey> && sizeof(StorageKey) == 40);
using ReuseKey = StorageKey;

// NX_KEY_SWIZZLE is set (read once).
bool key_swizzle();
// The texture's own four selects as one word, R in the low byte.
u32 own_swizzle_word(const Texture& texture);
StorageKey storage_key(const Texture& texture);
inline ReuseKey reuse_key(const Texture& texture) { return storage_key(texture); }

}  // namespace nx::nvn
