// The host record of a guest NVN texture: the builder's description, where its texels
// live, texel uploads the guest asked for, and the Vulkan image made for it.
#pragma once
#include <atomic>
#include <memory>
#include <vector>

#include "nvn/front/nvn_object.h"
#include "nvn/front/shared_slot.h"
#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nx::nvn {

struct GpuImage;

class Texture : public Object {
 public:
  struct TexelWrite {
    u32 level = 0, x = 0, y = 0, z = 0, width = 0, height = 0, depth = 0;
    std::vector<u8> bytes;  // rows packed back to back
  };
  ~Texture() override;

  u32 target = 0;
  u32 format = 0;
  u32 flags = 0;
  u32 levels = 0;
  u32 samples = 0;
  u32 depth_stencil_mode = 0;
  u8 widened = 0;
  std::atomic<u8> render_target{0};  // the replay side reads it while the guest binds
  u32 width = 0, height = 0, depth = 0, stride = 0;
  u64 pool = 0;
  u64 offset = 0;
  u64 storage_size = 0;
  u8* data = nullptr;
  // Bytes of guest storage from data on that its pool holds: the size the builder gave
  // may run past the pool. TextureInitialize sets it; a texture made by hand holds all.
  u64 held = ~0ull;
  u64 gpu = 0;
  u32 block_height = 0;
  u8 swizzle[4] = {2, 3, 4, 5};
  std::vector<TexelWrite> texel_writes;
  u8 texel_writes_pending = 0;
  std::atomic<u8> stale{0};
  std::atomic<u32> view_swizzle{0};
  u64 content_hash = 0;
  u64 next_check_frame = 0;
  u8 write_watched = 0;
  // Replays copy it while the guest thread hands it on or drops it.
  SharedSlot<GpuImage> image;
  std::atomic<u64> last_use{0};
  u8 alloc_failed = 0;
  u64 alloc_failed_frees = 0;
  u64 alloc_failed_frame = 0;
};

// The bytes of the texture's storage that may be read from data on; past them its
// texels read as zeros.
inline u64 held_bytes(const Texture& t) { return t.storage_size < t.held ? t.storage_size : t.held; }

// NX_TRACE_TEXTURES is set and the present count has reached its value.
bool trace_textures();

// Texel uploads: x0 texture, x1 view, x2 region, x3 data; strides 0 mean packed.
void write_texels(CPU& cpu, u64 row_stride, u64 image_stride);

// The size in bytes of a texel write, or 0 when it must be dropped (negative or zero
// sizes, negative offsets, sizes past 256 MiB or that overflow).
u64 texel_write_size(s32 x, s32 y, s32 z, s32 width, s32 height, s32 depth, u32 block_width, u32 block_height,
                     u32 bytes_per_block, u64& row_bytes, u64& rows);

}  // namespace nx::nvn
