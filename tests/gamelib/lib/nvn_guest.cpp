// The main module's NVN start: the device's lookup found through the bootstrap loader,
// then every function by name; and the small NVN uses of the demo and the tests.
#include <cstring>
#include <string>

#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::u64;

GUEST_IMPORT(kMain, "nvnBootstrapLoader");
GUEST_DATA(kMain, "nvn_get_proc", std::string(8, '\0'), false);

namespace {

u64 lookup(nx::CPU& cpu, const char* name) {
  cpu.x[0] = reinterpret_cast<u64>(name);
  guest::call(cpu, guest::address_of(kMain, "nvn_lookup"));
  return cpu.x[0];
}

// A copy of text on the guest stack below sp (which moves down past it): a game's names
// lie in its own memory, and the lookups read names only from guest memory.
u64 on_stack(nx::CPU& cpu, const char* text) {
  if (!text) return 0;
  const size_t bytes = std::strlen(text) + 1;
  cpu.sp = (cpu.sp - bytes) & ~u64(15);
  std::memcpy(reinterpret_cast<void*>(cpu.sp), text, bytes);
  return cpu.sp;
}

}  // namespace

// x0 = name -> x0 = the function's address (0 for none).
GUEST_FUNCTION(kMain, "nvn_lookup", nvn_lookup) {
  const u64 sp = cpu.sp;
  const u64 name = on_stack(cpu, reinterpret_cast<const char*>(cpu.x[0]));
  u64& get_proc = *reinterpret_cast<u64*>(guest::address_of(kMain, "nvn_get_proc"));
  if (!get_proc)
    get_proc = guest::call_import(cpu, kMain, "nvnBootstrapLoader", on_stack(cpu, "nvnDeviceGetProcAddress"));
  cpu.x[0] = get_proc ? guest::call_with(cpu, get_proc, {0, name}) : 0;
  cpu.sp = sp;
}

// x0 = array of name pointers, x1 = count, x2 = array the addresses go to.
GUEST_FUNCTION(kMain, "nvn_resolve_names", nvn_resolve_names) {
  const u64* names = reinterpret_cast<const u64*>(cpu.x[0]);
  u64 count = cpu.x[1];
  u64* out = reinterpret_cast<u64*>(cpu.x[2]);
  for (u64 i = 0; i < count; ++i) out[i] = lookup(cpu, reinterpret_cast<const char*>(names[i]));
}

// Fills the texture builder at x0 through the driver's setters (format x1, width x2,
// height x3, levels x4, stride x5, depth x6) and asks its storage size and alignment:
// x0 = size, x1 = alignment.
GUEST_FUNCTION(kMain, "nvn_storage", nvn_storage) {
  u64 builder = cpu.x[0], format = cpu.x[1], width = cpu.x[2], height = cpu.x[3], levels = cpu.x[4],
      stride = cpu.x[5], depth = cpu.x[6];
  guest::call_with(cpu, lookup(cpu, "nvnTextureBuilderSetDefaults"), {builder});
  guest::call_with(cpu, lookup(cpu, "nvnTextureBuilderSetFormat"), {builder, format});
  guest::call_with(cpu, lookup(cpu, "nvnTextureBuilderSetSize2D"), {builder, width, height});
  guest::call_with(cpu, lookup(cpu, "nvnTextureBuilderSetLevels"), {builder, levels});
  guest::call_with(cpu, lookup(cpu, "nvnTextureBuilderSetStride"), {builder, stride});
  guest::call_with(cpu, lookup(cpu, "nvnTextureBuilderSetDepth"), {builder, depth});
  u64 size = guest::call_with(cpu, lookup(cpu, "nvnTextureBuilderGetStorageSize"), {builder});
  u64 alignment = guest::call_with(cpu, lookup(cpu, "nvnTextureBuilderGetStorageAlignment"), {builder});
  cpu.x[0] = size;
  cpu.x[1] = alignment;
}

// The demo's NVN start (x0 = 64 bytes of guest memory): a marker nobody serves called
// 40 times, then a 1920 x 1080 render target's storage size in x0.
GUEST_FUNCTION(kMain, "demo_nvn", demo_nvn) {
  u64 memory = cpu.x[0];
  u64 marker = lookup(cpu, "nvnQueueDemoMarker");
  for (u64 i = 0; i < 40; ++i) guest::call_with(cpu, marker, {memory, i});
  guest::call_with(cpu, guest::address_of(kMain, "nvn_storage"), {memory, 37, 1920, 1080, 1, 0, 1});
}

// x0 = an NVN function's name, x1..x7 its arguments: looks it up as the game does and
// calls it; x0 = its result.
GUEST_FUNCTION(kMain, "nvn_call", nvn_call) {
  u64 a[7] = {cpu.x[1], cpu.x[2], cpu.x[3], cpu.x[4], cpu.x[5], cpu.x[6], cpu.x[7]};
  u64 target = lookup(cpu, reinterpret_cast<const char*>(cpu.x[0]));
  cpu.x[0] = target ? guest::call_with(cpu, target, {a[0], a[1], a[2], a[3], a[4], a[5], a[6]}) : 0;
}

// Builds a stage's control section at x0 (2,176 bytes) as the game's shader loader
// does: code size x1, constant data at offset x2 of size x3, work-group size x4..x6.
GUEST_FUNCTION(kMain, "nvn_control_section", nvn_control_section) {
  auto put = [&](u64 offset, guest::u32 value) { std::memcpy(reinterpret_cast<void*>(cpu.x[0] + offset), &value, 4); };
  std::memset(reinterpret_cast<void*>(cpu.x[0]), 0, 2176);
  put(0x000, 0x98761234);
  put(0x6F8, 0x6f8);
  put(0x6FC, guest::u32(cpu.x[3]));
  put(0x700, guest::u32(cpu.x[2]));
  put(0x704, guest::u32(cpu.x[1]));
  put(0x708, 0x708);
  put(0x748, guest::u32(cpu.x[4]));
  put(0x74C, guest::u32(cpu.x[5]));
  put(0x750, guest::u32(cpu.x[6]));
  put(0x754, 256);
}
