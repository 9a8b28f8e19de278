// The copy target shared by texture dumps and draw snapshots: an 8-bit RGBA image the
// blit converts into and a host-visible buffer the texels end in, and the writers of
// that buffer as a PPM or as raw texels in the data folder's "frames" folder.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/diag/diag_parse.h"
#include "runtime/types.h"

namespace nx::nvn {

struct Scratch {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory image_memory = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory buffer_memory = VK_NULL_HANDLE;
};

// A width x height R8G8B8A8_UNORM image (transfer source and destination, device-local)
// and a width x height x 4 byte read-back buffer. False at the first failure; the caller
// then frees what was made.
bool make_scratch(Scratch& s, u32 width, u32 height);
void free_scratch(Scratch& s);

// Why a blit of an image of this format into the scratch image is not valid (an
// integer format, or no BLIT_SRC with optimal tiling); null when it is.
const char* blit_refusal(VkFormat format);

// The scratch buffer's 8-bit RGBA texels as "frames/%05llu_%llx.ppm" (frame, id),
// alpha dropped; and its texels as they are as "frames/%05llu_%llx.raw" after the
// header width, height, format. Both create the folder; false when nothing was written.
bool write_ppm(const Scratch& s, u32 width, u32 height, u64 frame, u64 id);
bool write_raw(const Scratch& s, u32 width, u32 height, u32 format, u64 frame, u64 id);

struct GpuImage;
// Records the copy of `region` of level 0, layer 0 of `image` (in TRANSFER_SRC_OPTIMAL)
// into the scratch buffer, readable by the host once the submission completed: blitted
// through the scratch image into 8-bit RGBA, or with `raw` the texels as they are.
void record_scratch_copy(VkCommandBuffer cb, const GpuImage& image, const Region& region, const Scratch& s, bool raw);

}  // namespace nx::nvn
