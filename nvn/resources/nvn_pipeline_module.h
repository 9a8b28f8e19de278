// Shader modules per use of a guest shader, compute pipelines, and the release of the
// modules only the start-up preparation needed.
#pragma once
#include <set>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct ShaderInfo;
struct ProgramLayout;

// The module of one variant of `shader`: `int_kinds` null or 16 integer kinds by vertex
// attribute location, `unwritten` the fragment inputs the vertex stage never writes,
// `x_scale` > 0 the ultrawide squeeze. Null when the driver rejected it (tried again next
// time). Called with the GPU lock held.
VkShaderModule module_of(const ShaderInfo* shader, const u8* int_kinds, u32 unwritten, float x_scale,
                         float x_offset);

// The compute pipeline of `shader` with `layout` (the layout of {shader}); null on failure.
VkPipeline compute_pipeline(const ShaderInfo* shader, const ProgramLayout& layout);

// NX_SHADOW_COORD_DEBUG: the shadowed scene shows its projected shadow coordinate.
bool shadow_coord_debug_on();

// Destroys and forgets every cached module of `shaders`.
void release_modules(const std::set<const ShaderInfo*>& shaders);

}  // namespace nx::nvn
