// Noticing CPU writes into texture memory: guest textures live in guest memory, which the
// guest may rewrite at any time, so their contents are hashed between uses.
#pragma once
#include "nvn/front/nvn_texture.h"
#include "runtime/types.h"

namespace nx::nvn {

// The content hash: four independent lanes over 32-byte blocks, then whole words;
// trailing bytes after the last whole word are not hashed.
u64 hash_memory(const u8* data, u64 length);

// Checks a pitch-linear (or, with NX_HASH_SMALL, a small) texture for CPU writes at most
// once per allowed present and marks it stale when its bytes changed since the last
// check. Runs inside the submit job.
void check_linear_content(Texture& texture);

}  // namespace nx::nvn
