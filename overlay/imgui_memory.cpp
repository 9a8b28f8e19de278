// The font atlas's pixel buffers are written whole once (8 MiB of coverage and 32 MiB of
// RGBA with every glyph): in fresh 4 KiB pages that is ten thousand page faults, which
// cost more than building the atlas. Blocks from 1 MiB up go to a mapping of their own,
// starting on a huge-page boundary so that a 2 MiB block takes one huge page; the rest
// to the C library's heap. A header before each block says where it came from.
#include "overlay/imgui_memory.h"

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/os/plat.h"

namespace nx::overlay {

namespace {

constexpr std::size_t kLarge = 1u << 20;
constexpr std::uintptr_t kHuge = 2u << 20;

// 16 bytes keep the block as aligned as malloc's.
struct alignas(16) Header {
  void* mapping;  // null for a heap block
  std::size_t length;
};

// Under AddressSanitizer every block stays on its checked heap.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLarge = false;
#else
constexpr bool kMapLarge = true;
#endif

void* allocate(std::size_t size, void*) {
  if (kMapLarge && size >= kLarge && size < SIZE_MAX - kHuge) {
    // The header takes the end of the small pages before the boundary; the pages of
    // the slack nobody touches cost nothing.
    const std::size_t length = size + kHuge;
    if (void* mapping = plat::map_buffer(length)) {
      const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapping);
      const std::uintptr_t block = (start + sizeof(Header) + kHuge - 1) & ~(kHuge - 1);
      Header* h = reinterpret_cast<Header*>(block) - 1;
      h->mapping = mapping;
      h->length = length;
      return h + 1;
    }
  }
  if (size > SIZE_MAX - sizeof(Header)) return nullptr;
  Header* h = static_cast<Header*>(std::malloc(size + sizeof(Header)));
  if (!h) return nullptr;
  h->mapping = nullptr;
  h->length = 0;
  return h + 1;
}

void release(void* block, void*) {
  if (!block) return;
  Header* h = static_cast<Header*>(block) - 1;
  if (h->mapping)
    plat::unmap_buffer(h->mapping, h->length);
  else
    std::free(h);
}

}  // namespace

void use_overlay_allocator() { ImGui::SetAllocatorFunctions(allocate, release, nullptr); }

}  // namespace nx::overlay
