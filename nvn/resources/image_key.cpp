/*
 * Builds the key under which textures share an image from the data address, format, shape, target
 * and samples. The swizzle word joins the key only with NX_KEY_SWIZZLE, so by default textures
 * differing only in swizzle share.
 */
#include "nvn/resources/image_key.h"

#include "nvn/front/nvn_texture.h"
#include "platform/os/plat.h"

namespace nx::nvn {

namespace {

// Inlined into every key made.
[[gnu::always_inline]] inline bool swizzle_switch() {
  static const bool on = plat::env("NX_KEY_SWIZZLE").has_value();
  return on;
}

}  // namespace

bool key_swizzle() { return swizzle_switch(); }

u32 own_swizzle_word(const Texture& t) {
  // Select i goes to byte i: selects (2,3,4,5) give 0x05040302.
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
  k.swizzle = swizzle_switch() ? own_swizzle_word(t) : 0;
  return k;
}

}  // namespace nx::nvn
