// The console's shared fonts, served from TrueType files on the host.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nx::pl {

// The shared-font magic at the start of each block in guest memory.
constexpr std::uint32_t kSharedFontMagic = 0x18029A7F;

// The font of `type` as the guest gets it: the first non-empty candidate file, with the
// button-icon map rewritten for type 5; empty when no candidate exists (logged).
std::vector<std::uint8_t> read_shared_font(unsigned type);
// The block laid into guest memory: magic, size, then the font.
std::vector<std::uint8_t> shared_font_block(const std::vector<std::uint8_t>& font);

}  // namespace nx::pl
