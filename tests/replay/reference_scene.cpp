/*
 * Renders the scene with plain Vulkan on the device from nvn::vk_device(), giving reference frames
 * that other frames can be compared with. The constructor fills one Objects with images,
 * host-visible buffers, samplers, descriptor layouts and sets, pipelines and a command pool. It
 * sets ok_ only on its last line, after every object has been made. draw() allocates a one-time
 * command buffer, has record() fill it, copies the colour target into a mapped readback buffer,
 * and waits on a fence before returning the pixels. record() clears the placeholder texture, and
 * uploads the texel image for the fuller contents, on its first call only; it then draws the
 * scene's draws, plus the quad, dispatch and triangle as the content asks. edge_mismatches
 * compares two frames and forgives differences along the reference's edges.
 */
#include "tests/replay/reference_scene.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_support_buffer.h"
#include "nvn/resources/device_buffer.h"
#include "tests/gamelib/data/scene_data.h"
#include "tests/gamelib/data/scene_full_data.h"
#include "tests/gamelib/data/scene_full_shaders.h"
#include "tests/gamelib/data/scene_shaders.h"
#include "tests/support/plain_vk.h"
#include "vk/vk_gen.h"

namespace nx::test {

using namespace nx::vk;

namespace {

// Each colour pixel is four 8-bit channels, so one pixel reads back as one u32.
constexpr VkFormat kColourFormat = VK_FORMAT_R8G8B8A8_UNORM, kDepthFormat = VK_FORMAT_D32_SFLOAT;
// Offsets in the uniform buffer: the support block, then one 256-byte block each.
constexpr u64 kSupportAt = 0, kTransformAt = 0x600, kQuadTintAt = 0x700, kTintAAt = 0x800, kTintBAt = 0x900,
              kFullTintAt = 0xa00, kUniformBytes = 0x100, kUniformSize = 0xb00;

using plain::Image;
using plain::info_of;

// A buffer together with its memory and a host pointer to the whole of that memory. The pointer
// stays null when mapping fails.
struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  u8* mapped = nullptr;
};

}  // namespace

// Owns every Vulkan object of one scene. A handle that was never made stays null, and the
// destructor skips null handles, so it is sound to destroy an Objects whose construction stopped
// part way.
struct ReferenceScene::Objects {
  VkDevice device = nvn::vk_device();
  Image colour, depth, placeholder;
  Buffer vertices, indices, uniforms, readback;
  VkSampler sampler = VK_NULL_HANDLE;
  // By set number: 0 holds the uniform blocks, 1 and 3 share one empty layout, and 2 holds the
  // texture.
  VkDescriptorSetLayout set_layouts[4] = {};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipelines[3] = {};
  // `pool` holds the fixed sets: three buffer sets, the empty set and the texture set, plus the
  // full scene's quad buffers, quad texture and compute set, which is 8. `per_draw` is reset at
  // each record that asks for sets per draw.
  VkDescriptorPool pool = VK_NULL_HANDLE, per_draw = VK_NULL_HANDLE;
  VkDescriptorSet empty = VK_NULL_HANDLE, textures = VK_NULL_HANDLE;
  VkDescriptorSet buffers[3] = {};  // by fp_c3 block: quad tint, tint A, tint B
  VkCommandPool commands = VK_NULL_HANDLE;
  // Set while the clear is being recorded, not after the command buffer has run. The command
  // buffer that record() first fills must therefore be submitted before any later one samples the
  // placeholder.
  bool placeholder_ready = false;
  // The full scene's part: the four-colour texture and its quad, and the compute
  // dispatch (the same SPIR-V the game's data folder carries) whose vertex output the
  // triangle draws. The indirect counting dispatch changes nothing in the frame: left out.
  Image texels;
  Buffer staging, quad, results, triangle, groups;
  VkSampler nearest = VK_NULL_HANDLE;
  VkDescriptorSetLayout compute_set_layout = VK_NULL_HANDLE;
  VkPipelineLayout compute_layout = VK_NULL_HANDLE;
  VkPipeline compute = VK_NULL_HANDLE;
  VkDescriptorSet quad_buffers = VK_NULL_HANDLE, quad_texture = VK_NULL_HANDLE, compute_set = VK_NULL_HANDLE;
  bool texels_ready = false;

  // The memory is host-coherent, so bytes written through `mapped` reach the device without a
  // flush. On failure it returns false and leaves any handles already made for the destructor.
  bool make_buffer(Buffer& b, u64 size, VkBufferUsageFlags usage) {
    if (!nvn::make_device_buffer(size, usage,
                                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, b.buffer,
                                 b.memory))
      return false;
    void* p = nullptr;
    if (p_vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) return false;
    b.mapped = static_cast<u8*>(p);
    return true;
  }
  // The memory is not unmapped first; in Vulkan, freeing mapped memory unmaps it implicitly.
  void free_buffer(Buffer& b) {
    if (b.buffer) p_vkDestroyBuffer(device, b.buffer, nullptr);
    if (b.memory) p_vkFreeMemory(device, b.memory, nullptr);
  }
  VkShaderModule module(scene::Shader shader) { return plain::make_module(scene_spirv(shader)); }
  // Needs `layout` to exist already. Depth testing is on, and the viewport is the whole kSize
  // square.
  VkPipeline pipeline(VkShaderModule vs, VkShaderModule fs, bool strip) {
    return plain::make_pipeline(vs, fs, layout,
                                {.strip = strip,
                                 .viewport_size = scene::kSize,
                                 .clip_minus_one = nvn::vk_depth_clip_control(),
                                 .depth = true});
  }
  // Sized per set for the largest set layout: up to three uniform or storage buffers and one
  // combined image sampler. For example, 8 sets gives 24 uniform buffers, 8 samplers and 24
  // storage buffers.
  VkDescriptorPool descriptor_pool(u32 sets) {
    return plain::make_descriptor_pool(sets, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3 * sets},
                                              {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sets},
                                              {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3 * sets}});
  }
  // Only sets 0 to 2 are asked for; the empty set is bound for both 1 and 3.
  VkDescriptorSet allocate(VkDescriptorPool from, u32 set) { return plain::allocate_set(from, set_layouts[set]); }
  // Set 0 with the support block, vp_c3 and the fp_c3 block at `tint_at`.
  void write_buffers(VkDescriptorSet set, u64 tint_at) {
    plain::write_blocks(set, uniforms.buffer, kTransformAt, tint_at, kUniformBytes, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
  }
  // The placeholder texture goes through the linear sampler made in the constructor.
  void write_texture(VkDescriptorSet set) { plain::write_texture(set, placeholder.view, sampler); }

  // The results dispatch's set: out, the triangle's vertices, the group counts.
  void write_storage(VkDescriptorSet set) {
    // The ranges equal the sizes make_full gave these buffers: 4 bytes per result, three vertices,
    // and three 4-byte group counts.
    const VkDescriptorBufferInfo infos[3] = {{results.buffer, 0, 4 * scene_full::kResultCount},
                                             {triangle.buffer, 0, 3 * sizeof(scene::Vertex)},
                                             {groups.buffer, 0, 12}};
    // Binding k here is binding k of compute_set_layout, and every binding is one storage buffer.
    VkWriteDescriptorSet writes[3];
    for (u32 k = 0; k < 3; ++k) {
      writes[k] = info_of<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      writes[k].dstSet = set;
      writes[k].dstBinding = k;
      writes[k].descriptorCount = 1;
      writes[k].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[k].pBufferInfo = &infos[k];
    }
    p_vkUpdateDescriptorSets(device, 3, writes, 0, nullptr);
  }

  // The full scene's objects; false when one cannot be made.
  bool make_full() {
    // The texel image is 2 by 2, sampled, and filled by a copy. Objects are made in order, and the
    // first failure stops the rest.
    if (!plain::make_image(texels, kColourFormat, 2, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT) ||
        !make_buffer(staging, sizeof scene_full::kTexels, VK_BUFFER_USAGE_TRANSFER_SRC_BIT) ||
        !make_buffer(quad, 4 * sizeof(scene::Vertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !make_buffer(results, 4 * scene_full::kResultCount, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) ||
        !make_buffer(triangle, 3 * sizeof(scene::Vertex),
                     VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !make_buffer(groups, 12, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT))
      return false;
    // The staging bytes reach the texel image only when record() first runs with a content other
    // than kDrawScene.
    std::memcpy(staging.mapped, scene_full::kTexels, sizeof scene_full::kTexels);
    // The game's quad: texture coordinates 0 and 1 along x and y by vertex number.
    scene::Vertex v[4] = {};
    // For example, k=0 gets (0,0), k=1 gets (1,0), k=2 gets (0,1) and k=3 gets (1,1). w is 1, and
    // the other fields stay zero from the value-initialised array.
    for (u32 k = 0; k < 4; ++k) {
      v[k].pos[0] = scene_full::kQuad[k][0];
      v[k].pos[1] = scene_full::kQuad[k][1];
      v[k].pos[3] = 1.0f;
      v[k].attr[0] = float(k & 1);
      v[k].attr[1] = float(k >> 1);
    }
    std::memcpy(quad.mapped, v, sizeof v);
    // The storage buffers start zeroed, which gives the dispatch defined contents to write into.
    std::memset(results.mapped, 0, 4 * scene_full::kResultCount);
    std::memset(triangle.mapped, 0, 3 * sizeof(scene::Vertex));
    std::memset(groups.mapped, 0, 12);
    // The full quad's tint is placed at 0xa00, its own 256-byte block inside the 0xb00-byte
    // uniform buffer.
    std::memcpy(uniforms.mapped + kFullTintAt, scene_full::kQuadTint, 16);
    // The game's sampler builder defaults: nearest filtering.
    auto si = info_of<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    si.magFilter = si.minFilter = VK_FILTER_NEAREST;
    si.maxLod = 0.25f;
    if (p_vkCreateSampler(device, &si, nullptr, &nearest) != VK_SUCCESS) return false;

    VkDescriptorSetLayoutBinding bindings[3];
    for (u32 k = 0; k < 3; ++k)
      bindings[k] = {k, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    // A null layout means it could not be made; it is checked before the pipeline layout is
    // created.
    compute_set_layout = plain::make_set_layout({bindings[0], bindings[1], bindings[2]});
    auto li = info_of<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    li.setLayoutCount = 1;
    li.pSetLayouts = &compute_set_layout;
    if (!compute_set_layout || p_vkCreatePipelineLayout(device, &li, nullptr, &compute_layout) != VK_SUCCESS)
      return false;
    // codeSize counts bytes, so the word count is multiplied by 4.
    const std::vector<u32> words = scene_full_spirv(scene_full::kResults);
    auto mi = info_of<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    mi.codeSize = words.size() * 4;
    mi.pCode = words.data();
    VkShaderModule m = VK_NULL_HANDLE;
    if (p_vkCreateShaderModule(device, &mi, nullptr, &m) != VK_SUCCESS) return false;
    auto ci = info_of<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    ci.stage = info_of<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = m;
    ci.stage.pName = "main";
    ci.layout = compute_layout;
    // The module is destroyed whether or not the pipeline was made. Vulkan allows this once
    // creation has returned.
    const VkResult made = p_vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &compute);
    p_vkDestroyShaderModule(device, m, nullptr);
    if (made != VK_SUCCESS) return false;

    // These three sets fill the fixed pool's last places out of 8.
    quad_buffers = allocate(pool, 0);
    write_buffers(quad_buffers, kFullTintAt);
    quad_texture = allocate(pool, 2);
    plain::write_texture(quad_texture, texels.view, nearest);
    compute_set = plain::allocate_set(pool, compute_set_layout);
    write_storage(compute_set);
    return quad_buffers && quad_texture && compute_set;
  }

  // Destroys every non-null handle. Destroying a descriptor pool frees its sets, and destroying
  // the command pool frees its command buffers.
  ~Objects() {
    if (compute) p_vkDestroyPipeline(device, compute, nullptr);
    if (compute_layout) p_vkDestroyPipelineLayout(device, compute_layout, nullptr);
    if (compute_set_layout) p_vkDestroyDescriptorSetLayout(device, compute_set_layout, nullptr);
    if (nearest) p_vkDestroySampler(device, nearest, nullptr);
    plain::free_image(texels);
    for (Buffer* b : {&staging, &quad, &results, &triangle, &groups}) free_buffer(*b);
    // Pipelines are indexed by program number.
    for (VkPipeline p : pipelines)
      if (p) p_vkDestroyPipeline(device, p, nullptr);
    if (layout) p_vkDestroyPipelineLayout(device, layout, nullptr);
    for (VkDescriptorSetLayout l : set_layouts)
      if (l) p_vkDestroyDescriptorSetLayout(device, l, nullptr);
    if (pool) p_vkDestroyDescriptorPool(device, pool, nullptr);
    if (per_draw) p_vkDestroyDescriptorPool(device, per_draw, nullptr);
    if (sampler) p_vkDestroySampler(device, sampler, nullptr);
    if (commands) p_vkDestroyCommandPool(device, commands, nullptr);
    plain::free_image(colour);
    plain::free_image(depth);
    plain::free_image(placeholder);
    for (Buffer* b : {&vertices, &indices, &uniforms, &readback}) free_buffer(*b);
  }
};

namespace {

// Records one synchronization2 image barrier on mip 0, layer 0 with no queue family transfer.
// Callers pass their own stages and access masks.
void barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
             VkPipelineStageFlags2 src_stage, VkAccessFlags2 src, VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst) {
  auto b = info_of<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
  b.srcStageMask = src_stage;
  b.srcAccessMask = src;
  b.dstStageMask = dst_stage;
  b.dstAccessMask = dst;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  auto dep = info_of<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  p_vkCmdPipelineBarrier2(cb, &dep);
}

}  // namespace

// Every failed step returns early. ok_ is assigned only on the last line, so an early return
// leaves ok_ at its initial value and makes draw() return nothing.
ReferenceScene::ReferenceScene(const float placeholder[4], ReferenceContent content)
    : o_(std::make_unique<Objects>()), content_(content) {
  Objects& o = *o_;
  constexpr VkImageUsageFlags kTarget = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  // The colour target is also a transfer source so that draw() can copy it out. The placeholder is
  // a single texel that record() clears.
  if (!plain::make_image(o.colour, kColourFormat, scene::kSize, kTarget, VK_IMAGE_ASPECT_COLOR_BIT) ||
      !plain::make_image(o.depth, kDepthFormat, scene::kSize, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT) ||
      !plain::make_image(o.placeholder, kColourFormat, 1, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT))
    return;
  // The index buffer is twice the size of scene::kIndices because each one-byte index is stored as
  // a u16; for example, 6 indices take 12 bytes. The readback buffer holds kSize² pixels of 4
  // bytes.
  if (!o.make_buffer(o.vertices, sizeof scene::kVertices, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
      !o.make_buffer(o.indices, sizeof scene::kIndices * 2, VK_BUFFER_USAGE_INDEX_BUFFER_BIT) ||
      !o.make_buffer(o.uniforms, kUniformSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT) ||
      !o.make_buffer(o.readback, scene::kSize * scene::kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT))
    return;
  std::memcpy(o.vertices.mapped, scene::kVertices, sizeof scene::kVertices);
  // Plain Vulkan without the 8-bit index extension: widened here.
  for (size_t i = 0; i < sizeof scene::kIndices; ++i) {
    // Each byte index is widened to match the VK_INDEX_TYPE_UINT16 binding used in record.
    const u16 v = scene::kIndices[i];
    std::memcpy(o.indices.mapped + 2 * i, &v, 2);
  }
  // The support block, given a kSize by kSize viewport, goes first at offset 0, and the scene's
  // constant blocks follow at their own offsets.
  nvn::SupportBuffer support = nvn::support_buffer_defaults();
  nvn::support_buffer_set_viewport(support, scene::kSize, scene::kSize, false, 1);
  std::memcpy(o.uniforms.mapped + kSupportAt, &support, sizeof support);
  std::memcpy(o.uniforms.mapped + kTransformAt, scene::kTransform, 16);
  std::memcpy(o.uniforms.mapped + kQuadTintAt, scene::kQuadTint, 16);
  std::memcpy(o.uniforms.mapped + kTintAAt, scene::kTintA, 16);
  std::memcpy(o.uniforms.mapped + kTintBAt, scene::kTintB, 16);

  auto si = info_of<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  // Linear filtering with maxLod left high, so no mip level is clamped away.
  si.magFilter = si.minFilter = VK_FILTER_LINEAR;
  si.maxLod = 1000.0f;
  if (p_vkCreateSampler(o.device, &si, nullptr, &o.sampler) != VK_SUCCESS) return;

  constexpr VkShaderStageFlags kVs = VK_SHADER_STAGE_VERTEX_BIT, kFs = VK_SHADER_STAGE_FRAGMENT_BIT;
  // Set 0 has uniform blocks at bindings 0 and 4 for the vertex stage and at binding 22 for the
  // fragment stage.
  o.set_layouts[0] = plain::make_set_layout({{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kVs, nullptr},
                                   {4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kVs, nullptr},
                                   {22, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kFs, nullptr}});
  // A single empty layout handle fills both slots 1 and 3.
  o.set_layouts[1] = o.set_layouts[3] = plain::make_set_layout({});
  o.set_layouts[2] = plain::make_set_layout({{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kFs, nullptr}});
  auto li = info_of<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  li.setLayoutCount = 4;
  li.pSetLayouts = o.set_layouts;
  if (p_vkCreatePipelineLayout(o.device, &li, nullptr, &o.layout) != VK_SUCCESS) return;
  // Slot 3 is cleared so that the destructor's loop destroys the shared layout only once. allocate
  // never asks for set 3, so nothing reads the slot afterwards.
  o.set_layouts[3] = VK_NULL_HANDLE;  // the same layout as set 1: destroyed once

  const VkShaderModule vs = o.module(scene::kVertex);
  const VkShaderModule fs[3] = {o.module(scene::kTexturedFragment), o.module(scene::kColourFragment),
                                o.module(scene::kTintFragment)};
  // Each program's pipeline is built for the first draw that uses it. That draw's strip flag
  // therefore sets the topology for every later draw of the same program.
  for (const scene::Draw& d : scene::kDraws)
    if (!o.pipelines[d.program]) o.pipelines[d.program] = o.pipeline(vs, fs[d.program], d.strip);
  p_vkDestroyShaderModule(o.device, vs, nullptr);
  for (VkShaderModule m : fs) p_vkDestroyShaderModule(o.device, m, nullptr);
  // Any program that no draw uses has a null pipeline, and that stops construction here.
  for (VkPipeline p : o.pipelines)
    if (!p) return;

  o.pool = o.descriptor_pool(8);
  // Each draw recorded with sets per draw takes three sets. So repeat × the number of
  // scene::kDraws may be at most 4096 / 3 before the pool runs out.
  o.per_draw = o.descriptor_pool(4 * 1024);
  if (!o.pool || !o.per_draw) return;
  const u64 tints[3] = {kQuadTintAt, kTintAAt, kTintBAt};
  for (int k = 0; k < 3; ++k) {
    o.buffers[k] = o.allocate(o.pool, 0);
    o.write_buffers(o.buffers[k], tints[k]);
  }
  o.empty = o.allocate(o.pool, 1);
  o.textures = o.allocate(o.pool, 2);
  o.write_texture(o.textures);

  auto ci = info_of<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Lets one command buffer be reset by itself. draw() allocates and frees one per call.
  ci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  ci.queueFamilyIndex = nvn::vk_queue_family();
  if (p_vkCreateCommandPool(o.device, &ci, nullptr, &o.commands) != VK_SUCCESS) return;
  std::memcpy(&placeholder_colour_, placeholder, sizeof placeholder_colour_);
  // kDrawScene skips make_full through the short circuit, leaving the full scene's objects null.
  // Every other content also needs make_full to succeed.
  ok_ = o.buffers[2] && o.empty && o.textures && (content == ReferenceContent::kDrawScene || o.make_full());
}

ReferenceScene::~ReferenceScene() = default;

// The caller must have begun `cb`. The one-time uploads are recorded first, then the optional
// dispatch, then one rendering pass that ends inside record.
void ReferenceScene::record(VkCommandBuffer cb, u32 repeat, bool sets_per_draw) {
  Objects& o = *o_;
  if (!o.placeholder_ready) {
    barrier(cb, o.placeholder.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_NONE, 0, VK_PIPELINE_STAGE_2_CLEAR_BIT,
            VK_ACCESS_2_TRANSFER_WRITE_BIT);
    VkClearColorValue value;
    std::memcpy(value.float32, placeholder_colour_, 16);
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, o.placeholder.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
    barrier(cb, o.placeholder.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
    o.placeholder_ready = true;
  }
  // `full` adds the textured quad. Only kFullScene adds the compute dispatch and the triangle it
  // writes.
  const bool full = content_ != ReferenceContent::kDrawScene;
  if (full && !o.texels_ready) {
    barrier(cb, o.texels.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_NONE, 0, VK_PIPELINE_STAGE_2_COPY_BIT,
            VK_ACCESS_2_TRANSFER_WRITE_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Copies the whole 2 by 2 image. A buffer row length of 0 means the staging texels are tightly
    // packed.
    region.imageExtent = {2, 2, 1};
    p_vkCmdCopyBufferToImage(cb, o.staging.buffer, o.texels.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    barrier(cb, o.texels.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
    o.texels_ready = true;
  }
  if (content_ == ReferenceContent::kFullScene) {
    // The results dispatch writes the triangle's vertices before the pass reads them.
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, o.compute);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, o.compute_layout, 0, 1, &o.compute_set, 0, nullptr);
    // A single workgroup. The memory barrier below makes its storage writes visible to vertex
    // input, which is where the triangle buffer is read as vertices.
    p_vkCmdDispatch(cb, 1, 1, 1);
    auto written = info_of<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    written.srcStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    written.srcAccessMask = VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
    written.dstStageMask = VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT;
    written.dstAccessMask = VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT;
    auto dep = info_of<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &written;
    p_vkCmdPipelineBarrier2(cb, &dep);
  }
  // The old layout is UNDEFINED, so earlier contents are dropped; the pass clears them anyway. The
  // all-commands source stage orders this after earlier uses of the image, such as the previous
  // readback copy.
  barrier(cb, o.colour.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
          VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
          VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
  barrier(cb, o.depth.image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
          VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
          VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
          VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
          VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);

  auto colour = info_of<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  colour.imageView = o.colour.view;
  colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  std::memcpy(colour.clearValue.color.float32, scene::kClear, 16);
  auto depth = info_of<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  depth.imageView = o.depth.view;
  depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
  depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  depth.clearValue.depthStencil = {scene::kClearDepth, 0};
  auto ri = info_of<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  ri.renderArea = {{0, 0}, {scene::kSize, scene::kSize}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &colour;
  ri.pDepthAttachment = &depth;

  // The reset happens on the host while recording. Sets from an earlier recording become invalid,
  // so any command buffer that used them must have finished.
  if (sets_per_draw) p_vkResetDescriptorPool(o.device, o.per_draw, 0);
  p_vkCmdBeginRendering(cb, &ri);
  const VkDeviceSize zero = 0;
  p_vkCmdBindVertexBuffers(cb, 0, 1, &o.vertices.buffer, &zero);
  p_vkCmdBindIndexBuffer(cb, o.indices.buffer, 0, VK_INDEX_TYPE_UINT16);
  const u64 tints[3] = {kQuadTintAt, kTintAAt, kTintBAt};
  for (u32 r = 0; r < repeat; ++r) {
    for (const scene::Draw& d : scene::kDraws) {
      // Textured draws use block 0, the quad tint. Other draws use block 2 (tint B) when tint_b is
      // set, and block 1 (tint A) otherwise. For example, an untextured draw without tint_b binds
      // buffers[1].
      const int block = d.program == scene::Draw::kTextured ? 0 : d.tint_b ? 2 : 1;
      VkDescriptorSet sets[4] = {o.buffers[block], o.empty, o.textures, o.empty};
      if (sets_per_draw) {
        sets[0] = o.allocate(o.per_draw, 0);
        o.write_buffers(sets[0], tints[block]);
        // One empty set serves both slot 1 and slot 3.
        sets[1] = sets[3] = o.allocate(o.per_draw, 1);
        sets[2] = o.allocate(o.per_draw, 2);
        o.write_texture(sets[2]);
      }
      p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, o.pipelines[d.program]);
      p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, o.layout, 0, 4, sets, 0, nullptr);
      // Indexed draws start at index 0 with no vertex offset; only non-indexed draws use d.first.
      if (d.indexed)
        p_vkCmdDrawIndexed(cb, d.count, 1, 0, 0, 0);
      else
        p_vkCmdDraw(cb, d.count, 1, d.first, 0);
    }
  }
  // Rebinding vertex binding 0 to the quad buffer replaces the scene's vertices for the rest of
  // the pass. The quad's topology is that of the first textured draw's pipeline.
  if (full) {
    const VkDescriptorSet quad_sets[4] = {o.quad_buffers, o.empty, o.quad_texture, o.empty};
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, o.pipelines[scene::Draw::kTextured]);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, o.layout, 0, 4, quad_sets, 0, nullptr);
    p_vkCmdBindVertexBuffers(cb, 0, 1, &o.quad.buffer, &zero);
    p_vkCmdDraw(cb, 4, 1, 0, 0);
  }
  if (content_ == ReferenceContent::kFullScene) {
    // The triangle uses the tint A block and the colour program. The texture set is bound only
    // because the pipeline layout has four sets.
    const VkDescriptorSet sets[4] = {o.buffers[1], o.empty, o.textures, o.empty};
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, o.pipelines[scene::Draw::kColour]);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, o.layout, 0, 4, sets, 0, nullptr);
    p_vkCmdBindVertexBuffers(cb, 0, 1, &o.triangle.buffer, &zero);
    p_vkCmdDraw(cb, 3, 1, 0, 0);
  }
  p_vkCmdEndRendering(cb);
}

// Returns an empty vector when the scene is not ok, when allocation fails, or when submission or
// the wait fails. nvn::gpu_lock is held from allocation until the command buffer is freed.
std::vector<u32> ReferenceScene::draw() {
  Objects& o = *o_;
  if (!ok_) return {};
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  auto ai = info_of<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  ai.commandPool = o.commands;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (p_vkAllocateCommandBuffers(o.device, &ai, &cb) != VK_SUCCESS) return {};
  auto bi = info_of<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  p_vkBeginCommandBuffer(cb, &bi);
  record(cb);
  // After rendering, the colour target moves to a transfer source layout for the copy into the
  // readback buffer.
  barrier(cb, o.colour.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
          VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {scene::kSize, scene::kSize, 1};
  p_vkCmdCopyImageToBuffer(cb, o.colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, o.readback.buffer, 1, &region);
  // Makes the copy's writes visible to host reads of the mapped readback memory once the fence has
  // signalled.
  auto host = info_of<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
  host.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  host.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  host.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
  host.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
  auto dep = info_of<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &host;
  p_vkCmdPipelineBarrier2(cb, &dep);
  p_vkEndCommandBuffer(cb);

  auto fi = info_of<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  VkFence fence = VK_NULL_HANDLE;
  // The fence starts unsignalled, and the wait below has no timeout.
  p_vkCreateFence(o.device, &fi, nullptr, &fence);
  auto submit = info_of<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  std::vector<u32> out;
  // On success `out` holds kSize² pixels, row by row, each the RGBA8 bytes of one pixel read as a
  // u32.
  if (p_vkQueueSubmit(nvn::vk_queue(), 1, &submit, fence) == VK_SUCCESS &&
      p_vkWaitForFences(o.device, 1, &fence, VK_TRUE, ~0ull) == VK_SUCCESS) {
    out.resize(scene::kSize * scene::kSize);
    std::memcpy(out.data(), o.readback.mapped, out.size() * 4);
  }
  p_vkDestroyFence(o.device, fence, nullptr);
  // The command buffer is freed on every path that reaches here, including a failed submit.
  p_vkFreeCommandBuffers(o.device, o.commands, 1, &cb);
  return out;
}

// When the two frame sizes differ, or the reference is not kSize², the whole reference size is
// returned as the count. Where the reference's 3 by 3 neighbourhood is one colour, the frame must
// match exactly. Elsewhere a pixel counts as bad only if it equals none of the nine reference
// neighbours. For example, on a red–blue edge the frame may be red or blue, but not green.
u32 edge_mismatches(const std::vector<u32>& frame, const std::vector<u32>& reference) {
  const int n = int(scene::kSize);
  if (frame.size() != reference.size() || reference.size() != size_t(n) * n) return u32(reference.size());
  u32 bad = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      bool flat = true, near = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // Clamping repeats the border pixels; at x=0 with dx=-1, xx stays 0.
          const int xx = std::clamp(x + dx, 0, n - 1), yy = std::clamp(y + dy, 0, n - 1);
          const u32 r = reference[yy * n + xx];
          flat = flat && r == reference[y * n + x];
          near = near || r == frame[y * n + x];
        }
      // A flat pixel compares exactly, and an edge pixel needs only a neighbour's colour.
      if (flat ? frame[y * n + x] != reference[y * n + x] : !near) ++bad;
    }
  return bad;
}

}  // namespace nx::test
