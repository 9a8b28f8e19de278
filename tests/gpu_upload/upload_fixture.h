// Shared pieces of the texture-contents tests: the device with the synthetic game's
// format table, guest-layout storage made from untiled data, and read-backs.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/resources/gpu_image.h"
#include "runtime/types.h"
#include "tests/gpu_images/image_fixture.h"

namespace nx::test {

// The format table of the synthetic game, then the device.
void upload_device_up();

// Block-linear storage of a texture whose untiled form (deswizzle_texture of the same
// parameters) is `linear`, the bytes between blocks zero.
std::vector<u8> tile(const std::vector<u8>& linear, u32 width, u32 height, u32 layers, u32 levels, u32 block_width,
                     u32 block_height, u32 bytes_per_block, u32 block_height_gobs);

// Copies level `level` (all layers, whole extent) of the image into host memory in the
// same submission as `record`, which may make the image current first.
template <class F>
std::vector<u8> read_back(F record, u32 level, u64 bytes);
void read_back_record(VkCommandBuffer cb, nvn::GpuImage& image, u32 level, u64 bytes, u8** host);

template <class F>
std::vector<u8> read_back(F record, u32 level, u64 bytes) {
  u8* host = nullptr;
  submit([&](VkCommandBuffer cb) {
    nvn::GpuImage* image = record(cb);
    if (image) read_back_record(cb, *image, level, bytes, &host);
  });
  return host ? std::vector<u8>(host, host + bytes) : std::vector<u8>();
}

}  // namespace nx::test
