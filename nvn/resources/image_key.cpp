#include "nvn/resources/image_key.h"

#include "nvn/front/nvn_texture.h"
#include "platform/plat.h"

namespace nx::nvn {

bool key_swizzle() {
  static const bool on = plat::env("NX_KEY_SWIZZLE").has_value();
  return on;
}

u32 own_swizzle_word(const Texture& t) {
  return u32(t.swizzle[0]) | u32(t.swizzle[1]) << 8 | u32(t.swizzle[2]) << 16 | u32(t.swizzle[3]) << 24;
}

StorageKey storage_key(const Texture& t) {
  StorageKey k;
  k.address = reinterpret_cast<u64>(t.data);
  k.format = t.format;
  k.width = t.width;
  k.height = t.height;
  k.depth = t.depth;
  k.levels = t.levels;
  k.target = t.target;
  k.samples = t.samples;
  k.swizzle = key_swizzle() ? own_swizzle_word(t) : 0;
  return k;
}

ReuseKey reuse_key(const Texture& t) { return storage_key(t); }

}  // namespace nx::nvn
