// Vulkan images for guest textures and one-off staging buffers: their lifetime by
// submit serial.
#pragma once
#include "nvn/device/nvn_upload.h"
#include "runtime/types.h"

namespace nx::nvn {

// Frees the images and staging buffers released at or below the completed serial.
void free_retired_images(u64 completed);

// A host buffer of its own for one upload too large for the upload buffer, with the
// upload buffer's usages, freed once the submission being recorded has completed;
// an empty Upload when it cannot be made.
Upload staging_upload(u64 size);
// Staging buffers and bytes asked for since the last call.
void staging_stats_take(u64& count, u64& bytes);

}  // namespace nx::nvn
