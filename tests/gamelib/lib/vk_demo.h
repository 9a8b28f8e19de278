// What the demo's own Vulkan presents, shared with the tests that look at it.
#pragma once

namespace guest_vk_demo {

// The BGRA bytes frame `n` (from 1) is cleared to: each frame its own colour.
inline void frame_colour(unsigned n, unsigned char bgra[4]) {
  bgra[0] = static_cast<unsigned char>(0x30 + 0x20 * n);
  bgra[1] = static_cast<unsigned char>(0xC0 - 0x10 * n);
  bgra[2] = static_cast<unsigned char>(0x18 * n);
  bgra[3] = 0xFF;
}

}  // namespace guest_vk_demo
