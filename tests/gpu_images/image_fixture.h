// Shared pieces of the GPU image tests: textures in the registry, the validation check,
// counters on dispatch-table slots, and one submission around recorded work.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_texture.h"
#include "runtime/types.h"
#include "tests/support/guest_objects.h"
#include "tests/support/vk_validation.h"

namespace nx::test {

// Brings the device up (once) and wraps the counted slots.
void device_up();

// Calls made through the wrapped slots since start.
extern u64 g_create_image_calls;
extern u64 g_destroy_image_calls;

// A 2D RGBA8 texture at `handle` over `data` (null: none); the caller adjusts fields.
nvn::Texture& make_texture(u64 handle, u8* data, u32 width, u32 height);

// Records `record` into a fresh frame and submits it, waiting for it.
template <class F>
void submit(F record);
VkCommandBuffer submit_begin();
void submit_end();

template <class F>
void submit(F record) {
  VkCommandBuffer cb = submit_begin();
  record(cb);
  submit_end();
}

}  // namespace nx::test
