#include "nvn/device/nvn_pool_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer a block is readable only while it is handed out, so a command
// read after its pool's reset is reported as it would be with malloc's own blocks.
#define NX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define NX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define NX_POISON(p, n) ((void)(p), (void)(n))
#define NX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace nx::nvn {

// Each slab starts with this header; its blocks follow.
struct PoolMemory::Slab {
  u64 live = 0;  // blocks cut from it and not yet freed
  Slab* next = nullptr;  // the next spare slab
  u8 unused[48];
};

namespace {

using Slab = PoolMemory::Slab;
static_assert(sizeof(Slab) == 64);

// Every block starts with a tag; the payload follows at its alignment. Larger or more
// aligned blocks than a slab serves are malloc's.
struct Tag {
  u32 kind;
  u32 size;  // slab blocks: the size asked for (its room: rounded up to 16)
  void* owner;  // slab blocks: their slab; large blocks: what malloc returned
};
static_assert(sizeof(Tag) == 16);

constexpr u32 kSlabBlock = 1;
constexpr u32 kLarge = 2;
constexpr size_t kSlab = 256 << 10;
constexpr size_t kSlabAlign = 64;
constexpr size_t kLargestSlabBlock = 64 << 10;

// A slab block's room: its size rounded up to 16.
constexpr size_t room(size_t size) { return (size + 15) & ~size_t(15); }

Tag* tag_of(void* payload) { return reinterpret_cast<Tag*>(static_cast<u8*>(payload) - sizeof(Tag)); }
u8* first_block(Slab* slab) { return reinterpret_cast<u8*>(slab + 1); }

// Large blocks keep their size before the tag, for reallocation.
size_t& large_size(void* payload) { return *reinterpret_cast<size_t*>(static_cast<u8*>(payload) - 24); }

void* on_allocate(void* user, size_t size, size_t alignment, VkSystemAllocationScope);
void* on_reallocate(void* user, void* original, size_t size, size_t alignment, VkSystemAllocationScope);
void on_free(void* user, void* memory);

}  // namespace

PoolMemory::PoolMemory() {
  callbacks_.pUserData = this;
  callbacks_.pfnAllocation = on_allocate;
  callbacks_.pfnReallocation = on_reallocate;
  callbacks_.pfnFree = on_free;
}

PoolMemory::~PoolMemory() {
  for (Slab* s : slabs_) {
    NX_UNPOISON(s, kSlab);
    std::free(s);
  }
}

bool PoolMemory::next_slab() {
  Slab* slab = spare_;
  if (slab) {
    spare_ = slab->next;
  } else {
    void* raw = std::aligned_alloc(kSlabAlign, kSlab);
    if (!raw) return false;
    slab = new (raw) Slab();
    slabs_.push_back(slab);
    NX_POISON(first_block(slab), kSlab - sizeof(Slab));
  }
  // The slab left behind is put among the spares by its last free; an empty one now.
  if (current_ && current_->live == 0) {
    current_->next = spare_;
    spare_ = current_;
  }
  current_ = slab;
  bump_ = first_block(slab);
  bump_end_ = reinterpret_cast<u8*>(slab) + kSlab;
  return true;
}

// Most blocks: small, at most 16-aligned, and room left in the slab.
void* PoolMemory::allocate(size_t size, size_t alignment) {
  const uintptr_t payload = reinterpret_cast<uintptr_t>(bump_) + sizeof(Tag);
  const uintptr_t end = payload + room(size);
  if (alignment > 16 || size > kLargestSlabBlock || end > reinterpret_cast<uintptr_t>(bump_end_))
    return allocate_slow(size, alignment);
  return cut(payload, end, size);
}

inline void* PoolMemory::cut(uintptr_t payload, uintptr_t end, size_t size) {
  void* p = reinterpret_cast<void*>(payload);
  Tag* tag = tag_of(p);
  NX_UNPOISON(tag, sizeof(Tag) + size);
  tag->kind = kSlabBlock;
  tag->size = u32(size);
  tag->owner = current_;
  bump_ = reinterpret_cast<u8*>(end);
  ++current_->live;
  ++served_;
  ++live_;
  return p;
}

void* PoolMemory::allocate_slow(size_t size, size_t alignment) {
  const size_t align = alignment > 16 ? alignment : 16;
  if (size <= kLargestSlabBlock && align <= kSlabAlign) {
    auto payload = [&] { return (reinterpret_cast<uintptr_t>(bump_) + sizeof(Tag) + align - 1) & ~uintptr_t(align - 1); };
    if (payload() + room(size) > reinterpret_cast<uintptr_t>(bump_end_) && !next_slab()) return nullptr;
    return cut(payload(), payload() + room(size), size);
  }
  if (size > ~size_t(0) - align - 32) return nullptr;
  u8* raw = static_cast<u8*>(std::malloc(size + align + 32));
  if (!raw) return nullptr;
  u8* payload = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(raw) + 32 + align - 1) & ~uintptr_t(align - 1));
  Tag* tag = tag_of(payload);
  tag->kind = kLarge;
  tag->size = 0;
  tag->owner = raw;
  large_size(payload) = size;
  ++served_;
  ++live_;
  return payload;
}

void* PoolMemory::reallocate(void* original, size_t size, size_t alignment) {
  if (!original) return allocate(size, alignment);
  if (size == 0) {
    release(original);
    return nullptr;
  }
  Tag* tag = tag_of(original);
  const bool aligned = (reinterpret_cast<uintptr_t>(original) & (alignment ? alignment - 1 : 0)) == 0;
  size_t held = 0;
  if (tag->kind == kLarge) {
    held = large_size(original);
    if (size <= held && aligned) return original;
  } else {
    held = tag->size;
    if (size <= room(held) && aligned) {
      NX_POISON(original, room(held));
      NX_UNPOISON(original, size);
      tag->size = u32(size);
      return original;
    }
  }
  void* p = allocate(size, alignment);
  if (!p) return nullptr;  // the original stays valid, as the callbacks' contract asks
  std::memcpy(p, original, size < held ? size : held);
  release(original);
  return p;
}

void PoolMemory::release(void* memory) {
  if (!memory) return;
  --live_;
  Tag* tag = tag_of(memory);
  if (tag->kind == kLarge) {
    std::free(tag->owner);
    return;
  }
  Slab* slab = static_cast<Slab*>(tag->owner);
  NX_POISON(tag, sizeof(Tag) + room(tag->size));
  if (--slab->live) return;
  if (slab == current_) {
    bump_ = first_block(slab);  // cut again from the start
  } else {
    slab->next = spare_;
    spare_ = slab;
  }
}

namespace {

void* on_allocate(void* user, size_t size, size_t alignment, VkSystemAllocationScope) {
  return static_cast<PoolMemory*>(user)->allocate(size, alignment);
}
void* on_reallocate(void* user, void* original, size_t size, size_t alignment, VkSystemAllocationScope) {
  return static_cast<PoolMemory*>(user)->reallocate(original, size, alignment);
}
void on_free(void* user, void* memory) { static_cast<PoolMemory*>(user)->release(memory); }

}  // namespace

}  // namespace nx::nvn
