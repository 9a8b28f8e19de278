// Dear ImGui's allocations: large blocks (the font atlas's pixels) in huge-page buffers.
#pragma once

namespace nx::overlay {

// Sets the library's allocator; call before the first context is made.
void use_overlay_allocator();

}  // namespace nx::overlay
