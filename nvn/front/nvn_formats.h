// NVN enumeration values to Vulkan ones, as plain integers (Vulkan values as the Vulkan
// headers define them). Pure reads of constant tables and of the ASTC settings, which
// device bring-up fixes once before any image exists.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

u32 vk_format(u32 nvn);
u32 format_aspect(u32 nvn);  // 0 colour, 1 depth, 2 stencil, 3 depth and stencil
u32 vk_block_bytes(u32 vk);  // bytes per texel of an uncompressed format, else 0
bool is_astc(u32 nvn);
bool astc_native();
bool astc_decoded(u32 nvn);
void set_astc_native(bool astc_supported, bool bc_supported);

u32 vk_blend_factor(u32 nvn);
u32 vk_blend_op(u32 nvn);
u32 vk_compare(u32 nvn);
u32 vk_stencil_op(u32 nvn);
u32 vk_cull(u32 nvn);
u32 vk_topology(u32 nvn);
u32 vk_index_type(u32 nvn);
u32 index_size(u32 nvn);
u32 vk_vertex_format(u32 nvn);

}  // namespace nx::nvn
