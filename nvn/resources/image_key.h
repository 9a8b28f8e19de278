// The key under which textures over the same guest storage share one image, and under
// which a released render target waits to be taken back.
#pragma once
#include <tuple>

#include "runtime/types.h"

namespace nx::nvn {

class Texture;

struct StorageKey {
  u64 address = 0;  // the texture's data address
  u32 format = 0, width = 0, height = 0, depth = 0, levels = 0, target = 0, samples = 0;
  u32 swizzle = 0;  // the texture's own selects with NX_KEY_SWIZZLE, else 0

  auto tie() const { return std::tie(address, format, width, height, depth, levels, target, samples, swizzle); }
  bool operator<(const StorageKey& o) const { return tie() < o.tie(); }
  bool operator==(const StorageKey& o) const { return tie() == o.tie(); }
};
using ReuseKey = StorageKey;

// NX_KEY_SWIZZLE is set (read once).
bool key_swizzle();
// The texture's own four selects as one word, R in the low byte.
u32 own_swizzle_word(const Texture& texture);
StorageKey storage_key(const Texture& texture);
ReuseKey reuse_key(const Texture& texture);

}  // namespace nx::nvn
