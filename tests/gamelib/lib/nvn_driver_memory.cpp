// The sdk driver's memory-pool and buffer builders, and the texture builder's placement,
// packaged layout, depth-stencil mode and swizzle (kept 64 bytes into a texture builder,
// after what nvn_driver.cpp keeps there).
#include <cstring>

#include "tests/gamelib/lib/guest.h"

using guest::kSdk;
using guest::u32;
using guest::u64;

namespace {

// Treats a guest address as a host reference with no translation, so the address must be a valid,
// suitably aligned host pointer to a T.
template <class T>
T& obj(u64 address) {
  return *reinterpret_cast<T*>(address);
}
// Writes four bytes through memcpy, so the target need not be aligned; a zero address is skipped,
// which lets a caller pass null for a component it does not want.
void put(u64 address, u32 value) {
  if (address) std::memcpy(reinterpret_cast<void*>(address), &value, 4);
}

// Lies at the very start of the builder's memory: memory and size are 64-bit, and only 32 bits of
// flags are kept.
struct PoolBuilder {
  u64 memory, size;
  u32 flags;
};
struct BufferBuilder {
  u64 pool, offset, size;
};
// Lies 64 bytes into a texture builder; swizzle_set stays 0 until a swizzle is given, which tells
// GetSwizzle whether to write anything.
struct TexturePlacement {
  u64 pool, offset, packaged;
  u32 depth_stencil_mode, swizzle_set;
  u32 swizzle[4];
};
TexturePlacement& placement(u64 builder) { return obj<TexturePlacement>(builder + 64); }

}  // namespace

// Each wrapper's host name is made unique from __LINE__, so two MEM_DRIVER uses on one line would
// collide.
#define MEM_DRIVER(symbol) GUEST_FUNCTION(kSdk, symbol, GUEST_CAT(driver_mem_fn_, __LINE__))

// Clears memory, size and flags together, so a getter called before any setter reads 0.
MEM_DRIVER("nvnMemoryPoolBuilderSetDefaults") { obj<PoolBuilder>(cpu.x[0]) = PoolBuilder{0, 0, 0}; }
MEM_DRIVER("nvnMemoryPoolBuilderSetStorage") {
  obj<PoolBuilder>(cpu.x[0]).memory = cpu.x[1];
  obj<PoolBuilder>(cpu.x[0]).size = cpu.x[2];
}
MEM_DRIVER("nvnMemoryPoolBuilderSetFlags") { obj<PoolBuilder>(cpu.x[0]).flags = u32(cpu.x[1]); }
MEM_DRIVER("nvnMemoryPoolBuilderGetMemory") { cpu.x[0] = obj<PoolBuilder>(cpu.x[0]).memory; }
MEM_DRIVER("nvnMemoryPoolBuilderGetSize") { cpu.x[0] = obj<PoolBuilder>(cpu.x[0]).size; }
// The upper half is garbage a driver may leave: only the low 32 bits are flags.
MEM_DRIVER("nvnMemoryPoolBuilderGetFlags") { cpu.x[0] = 0xdead000000000000 | obj<PoolBuilder>(cpu.x[0]).flags; }

MEM_DRIVER("nvnBufferBuilderSetDefaults") { obj<BufferBuilder>(cpu.x[0]) = BufferBuilder{0, 0, 0}; }
// Pool x1, offset x2 and size x3 are stored in one assignment, so all three are replaced at once.
MEM_DRIVER("nvnBufferBuilderSetStorage") {
  obj<BufferBuilder>(cpu.x[0]) = BufferBuilder{cpu.x[1], cpu.x[2], cpu.x[3]};
}
MEM_DRIVER("nvnBufferBuilderGetMemoryPool") { cpu.x[0] = obj<BufferBuilder>(cpu.x[0]).pool; }
MEM_DRIVER("nvnBufferBuilderGetMemoryOffset") { cpu.x[0] = obj<BufferBuilder>(cpu.x[0]).offset; }
MEM_DRIVER("nvnBufferBuilderGetSize") { cpu.x[0] = obj<BufferBuilder>(cpu.x[0]).size; }

// Only pool and offset change; the packaged layout, depth-stencil mode and swizzle keep their
// values.
MEM_DRIVER("nvnTextureBuilderSetStorage") {
  placement(cpu.x[0]).pool = cpu.x[1];
  placement(cpu.x[0]).offset = cpu.x[2];
}
MEM_DRIVER("nvnTextureBuilderGetMemoryPool") { cpu.x[0] = placement(cpu.x[0]).pool; }
MEM_DRIVER("nvnTextureBuilderGetMemoryOffset") { cpu.x[0] = placement(cpu.x[0]).offset; }
MEM_DRIVER("nvnTextureBuilderSetPackagedTextureLayout") { placement(cpu.x[0]).packaged = cpu.x[1]; }
MEM_DRIVER("nvnTextureBuilderGetPackagedTextureLayout") { cpu.x[0] = placement(cpu.x[0]).packaged; }
MEM_DRIVER("nvnTextureBuilderSetDepthStencilMode") { placement(cpu.x[0]).depth_stencil_mode = u32(cpu.x[1]); }
MEM_DRIVER("nvnTextureBuilderGetDepthStencilMode") { cpu.x[0] = placement(cpu.x[0]).depth_stencil_mode; }
// The four components come in x1..x4, each cut to 32 bits, in the order they are stored.
MEM_DRIVER("nvnTextureBuilderSetSwizzle") {
  placement(cpu.x[0]).swizzle_set = 1;
  for (int i = 0; i < 4; ++i) placement(cpu.x[0]).swizzle[i] = u32(cpu.x[1 + i]);
}
// Leaves the caller's values alone until a swizzle was set.
MEM_DRIVER("nvnTextureBuilderGetSwizzle") {
  // Each of x1..x4 points to where one component goes; a null pointer skips only that component.
  if (!placement(cpu.x[0]).swizzle_set) return;
  for (int i = 0; i < 4; ++i) put(cpu.x[1 + i], placement(cpu.x[0]).swizzle[i]);
}
