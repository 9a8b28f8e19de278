// The SPIR-V rewrite passes run on every guest shader stage before a Vulkan module is
// made. Each pass takes the current words and an output vector and returns true when it
// wrote a changed module there; false means the caller keeps its words.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

struct ShaderInfo;

// The whole sequence for one stage. `attrib_kinds`: null or 16 integer kinds by vertex
// attribute location; `unwritten`: fragment input locations the vertex stage never
// writes; `int_inputs`: receives whether the integer-input pass changed the module.
std::vector<u32> patched_spirv(const ShaderInfo* shader, const u8* attrib_kinds, u32 unwritten,
                               bool* int_inputs);

// Bit B: uniform binding B of set 0 indexed with a run-time array index.
u64 dynamic_uniform_bindings(const ShaderInfo* shader);
// Bit B: binding B written through a store or an atomic; all ones when a written
// pointer cannot be traced to a variable.
u64 written_storage_bindings(const ShaderInfo* shader);

// Integer kind of a vertex attribute format: 0 float, normalised or scaled, 1 unsigned,
// 2 signed integer.
u32 vertex_int_kind(u32 nvn_format);
// The same from the attribute's Vulkan format (the NVN format decides the scaled ones).
u32 vertex_format_int_kind(u32 vk_format, u32 nvn_format);
bool patch_int_inputs(const std::vector<u32>& words, const u8* kinds, std::vector<u32>& out);

bool clamp_uniform_indices(const std::vector<u32>& words, std::vector<u32>& out, u64* binding_mask);
bool resize_shared_memory(const std::vector<u32>& words, u32 size_bytes, std::vector<u32>& out);

struct ShaderReflection;
u32 unwritten_inputs(const ShaderInfo* vertex, const ShaderInfo* fragment);
u32 unwritten_inputs(const ShaderReflection& vertex, const ShaderReflection& fragment);
bool default_unwritten_inputs(const std::vector<u32>& words, u32 mask, std::vector<u32>& out);

bool init_vertex_outputs(const std::vector<u32>& words, std::vector<u32>& out);

// Integer textures learned at draw time.
u32 vk_int_kind(u32 vk_format);
bool note_int_texture(const ShaderInfo* shader, u32 binding, u32 kind);
u32 int_texture_generation(const ShaderInfo* shader);
std::string int_texture_key(const ShaderInfo* shader);
std::map<u32, u32> int_texture_kinds(const ShaderInfo* shader);
bool patch_int_textures(const std::vector<u32>& words, const std::map<u32, u32>& kinds,
                        std::vector<u32>& out);

bool zero_function_locals(const std::vector<u32>& words, std::vector<u32>& out);
bool strip_unused_interlock(const std::vector<u32>& words, std::vector<u32>& out);
bool drop_unused_cull_distance(const std::vector<u32>& words, std::vector<u32>& out);

// Clip-space depth: guest -w..w becomes Vulkan's 0..w.
bool depth_remap();
void clip_z_module(const ShaderInfo* shader, std::vector<u32>& words);
bool patch_clip_z(const std::vector<u32>& words, std::vector<u32>& out);

}  // namespace nx::nvn
