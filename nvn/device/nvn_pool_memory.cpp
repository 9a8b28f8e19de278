#include "nvn/device/nvn_pool_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace nx::nvn {

namespace {

// Every block starts with a tag; the payload follows 16-aligned. Small blocks come from
// slabs and go back to their class's free list; larger or more aligned ones are malloc's.
struct Tag {
  u32 cls;
  u32 unused;
  void* base;  // large blocks: what malloc returned
};
static_assert(sizeof(Tag) == 16);

constexpr u32 kSmallClasses = 32;  // 16..512 bytes in steps of 16
constexpr u32 kLarge = 0xffffffffu;
constexpr size_t kSlab = 256 << 10;
constexpr size_t kLargestClass = size_t(512) << 8;  // 128 KiB

size_t class_size(u32 cls) { return cls < kSmallClasses ? size_t(cls + 1) * 16 : size_t(1024) << (cls - kSmallClasses); }

u32 class_of(size_t size) {
  if (size <= 512) return size ? u32((size - 1) / 16) : 0;
  const u32 bits = 64 - u32(__builtin_clzll(u64(size - 1)));  // 1 << bits >= size
  return kSmallClasses + bits - 10;
}

Tag* tag_of(void* payload) { return reinterpret_cast<Tag*>(static_cast<u8*>(payload) - sizeof(Tag)); }

// Large blocks keep their size before the tag, for reallocation.
size_t& large_size(void* payload) { return *reinterpret_cast<size_t*>(static_cast<u8*>(payload) - 24); }

void* on_allocate(void* user, size_t size, size_t alignment, VkSystemAllocationScope) {
  return static_cast<PoolMemory*>(user)->allocate(size, alignment);
}
void* on_reallocate(void* user, void* original, size_t size, size_t alignment, VkSystemAllocationScope) {
  return static_cast<PoolMemory*>(user)->reallocate(original, size, alignment);
}
void on_free(void* user, void* memory) { static_cast<PoolMemory*>(user)->release(memory); }

}  // namespace

PoolMemory::PoolMemory() {
  static_assert(kSmallClasses + 8 == kClasses);
  callbacks_.pUserData = this;
  callbacks_.pfnAllocation = on_allocate;
  callbacks_.pfnReallocation = on_reallocate;
  callbacks_.pfnFree = on_free;
}

PoolMemory::~PoolMemory() {
  for (void* s : slabs_) std::free(s);
}

void* PoolMemory::take(u32 cls) {
  if (void* p = free_[cls]) {
    std::memcpy(&free_[cls], p, sizeof(void*));
    return p;
  }
  const size_t block = sizeof(Tag) + class_size(cls);
  if (size_t(bump_end_ - bump_) < block) {
    // The rest of the slab is left unused: slabs are big next to most blocks.
    u8* slab = static_cast<u8*>(std::aligned_alloc(64, kSlab));
    if (!slab) return nullptr;
    slabs_.push_back(slab);
    bump_ = slab;
    bump_end_ = slab + kSlab;
  }
  Tag* tag = reinterpret_cast<Tag*>(bump_);
  bump_ += block;
  tag->cls = cls;
  tag->unused = 0;
  tag->base = nullptr;
  return tag + 1;
}

void* PoolMemory::allocate(size_t size, size_t alignment) {
  void* p = nullptr;
  if (alignment <= 16 && size <= kLargestClass) {
    p = take(class_of(size));
  } else {
    const size_t align = alignment > 16 ? alignment : 16;
    if (size > ~size_t(0) - align - 32) return nullptr;
    u8* raw = static_cast<u8*>(std::malloc(size + align + 32));
    if (!raw) return nullptr;
    u8* payload = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(raw) + 32 + align - 1) & ~uintptr_t(align - 1));
    Tag* tag = tag_of(payload);
    tag->cls = kLarge;
    tag->unused = 0;
    tag->base = raw;
    large_size(payload) = size;
    p = payload;
  }
  if (p) {
    ++served_;
    ++live_;
  }
  return p;
}

void* PoolMemory::reallocate(void* original, size_t size, size_t alignment) {
  if (!original) return allocate(size, alignment);
  if (size == 0) {
    release(original);
    return nullptr;
  }
  const Tag* tag = tag_of(original);
  const size_t held = tag->cls == kLarge ? large_size(original) : class_size(tag->cls);
  const bool aligned = (reinterpret_cast<uintptr_t>(original) & (alignment ? alignment - 1 : 0)) == 0;
  if (size <= held && aligned && (tag->cls == kLarge || class_of(size) == tag->cls)) return original;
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
  if (tag->cls == kLarge) {
    std::free(tag->base);
    return;
  }
  std::memcpy(memory, &free_[tag->cls], sizeof(void*));
  free_[tag->cls] = memory;
}

}  // namespace nx::nvn
