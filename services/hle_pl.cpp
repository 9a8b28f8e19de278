// The SDK's shared-font queries: each font type is laid into guest memory once, at its
// first query, behind the shared-font header.
#include <cstring>
#include <mutex>

#include "runtime/hle.h"
#include "runtime/memory.h"
#include "services/shared_fonts.h"

namespace nx {
namespace {

struct FontEntry {
  u64 address = 0;  // 0: not loaded yet
  u64 size = 0;
};

struct Fonts {
  std::mutex lock;
  FontEntry fonts[6];
};

Fonts& font() {
  static Fonts f;
  return f;
}

FontEntry load(u64 type) {
  Fonts& f = font();
  std::lock_guard<std::mutex> lock(f.lock);
  FontEntry& e = f.fonts[type < 6 ? type : 0];
  if (e.address == 0) {
    // The file name follows the type asked for, even where it shares entry 0.
    std::vector<u8> block = pl::shared_font_block(pl::read_shared_font(unsigned(type)));
    u64 at = kernel_alloc(block.size(), 0x1000);
    std::memcpy(reinterpret_cast<void*>(at), block.data(), block.size());
    e = {at, block.size()};
  }
  return e;
}

void get_load_state(CPU& cpu) { cpu.x[0] = 1; }
void get_address(CPU& cpu) { cpu.x[0] = load(cpu.x[0] & 0xFFFFFFFF).address; }
void get_size(CPU& cpu) { cpu.x[0] = load(cpu.x[0] & 0xFFFFFFFF).size; }

HleRegistrar r_load_state("_ZN2nn2pl22GetSharedFontLoadStateENS0_14SharedFontTypeE", hle_fn<get_load_state>);
HleRegistrar r_address("_ZN2nn2pl20GetSharedFontAddressENS0_14SharedFontTypeE", hle_fn<get_address>);
HleRegistrar r_size("_ZN2nn2pl17GetSharedFontSizeENS0_14SharedFontTypeE", hle_fn<get_size>);

}  // namespace
}  // namespace nx
