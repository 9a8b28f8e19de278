/*
 * Gives tests a 16 x 16 off-screen target to draw into and read back. The constructor makes the
 * colour image, the optional depth-stencil image, three persistently mapped host buffers and a
 * command pool, and the destructor frees them all. draw records one pass that clears, runs each
 * Draw in order and copies the colour image into the read-back buffer. It then submits, blocks on
 * a fence and snapshots the bytes into pixels_, so pixel only reports what the most recent draw
 * produced. The pass is begun either through dynamic rendering or through render-pass objects,
 * from the same attachment description.
 */
#include "tests/pipelines/draw_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "vk/vk_gen.h"

namespace nx::test {

using namespace nx::vk;

// Maps a 0..1 depth onto the guest's -1..1 range: 0 gives -1, 0.5 gives 0 and 1 gives 1.
float guest_z(float depth) { return depth * 2.0f - 1.0f; }

Target::Target(bool depth) : depth_(depth) {
  colour_ = make_image(VK_FORMAT_R8G8B8A8_UNORM,
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
  if (depth_)
    depth_image_ = make_image(VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                              VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
  // 16 * 16 * 4 = 1024 bytes, one RGBA8 texel per pixel, tightly packed to match the copy recorded
  // in draw.
  readback_ = make_buffer(kSize * kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, readback_mem_, &readback_ptr_);
  // Vertex is 8 floats (32 bytes), so 64 KiB holds 2048 vertices. That room is shared by all draws
  // of one draw call, because their offsets accumulate.
  vertices_ = make_buffer(64 * 1024, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, vertices_mem_, &vertices_ptr_);
  void* zero_ptr = nullptr;
  // The zero stream is filled once here and only read afterwards, so its mapping pointer is not
  // kept.
  zeros_ = make_buffer(64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, zeros_mem_, &zero_ptr);
  std::memset(zero_ptr, 0, 64);
  VkCommandPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = nvn::vk_queue_family();
  // A failure here is recorded but construction continues; the later calls then work with whatever
  // handle was returned.
  EXPECT_EQ(p_vkCreateCommandPool(nvn::vk_device(), &pool_info, nullptr, &pool_), VK_SUCCESS);
}

// The pool goes first, which frees any command buffers still allocated from it. Each buffer is
// destroyed before its memory is freed, and freeing mapped memory also unmaps it.
Target::~Target() {
  VkDevice d = nvn::vk_device();
  p_vkDestroyCommandPool(d, pool_, nullptr);
  // The three buffer/memory pairs are copied into the initializer list; destroying through the
  // copies releases the same handles.
  for (auto [b, m] : {std::pair{readback_, readback_mem_}, {vertices_, vertices_mem_}, {zeros_, zeros_mem_}}) {
    p_vkDestroyBuffer(d, b, nullptr);
    p_vkFreeMemory(d, m, nullptr);
  }
  free_image(colour_);
  // depth_image_ was only created when depth_ is set, so it is only freed then.
  if (depth_) free_image(depth_image_);
}

// Creates a single-mip, single-layer kSize x kSize optimal-tiling image in device-local memory,
// binds it at offset 0 and makes a 2D view over the given aspect. Failed steps are reported with
// EXPECT and do not stop the remaining calls.
Target::Image Target::make_image(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect) {
  VkDevice d = nvn::vk_device();
  Image out;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {kSize, kSize, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  EXPECT_EQ(p_vkCreateImage(d, &info, nullptr, &out.image), VK_SUCCESS);
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(d, out.image, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = nvn::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  EXPECT_EQ(p_vkAllocateMemory(d, &alloc, nullptr, &out.memory), VK_SUCCESS);
  p_vkBindImageMemory(d, out.image, out.memory, 0);
  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = out.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  // The aspect comes from the caller because a depth-stencil view needs both the depth and stencil
  // bits, while a colour view needs only the colour bit.
  view.subresourceRange = {aspect, 0, 1, 0, 1};
  EXPECT_EQ(p_vkCreateImageView(d, &view, nullptr, &out.view), VK_SUCCESS);
  return out;
}

// The view is destroyed before the image it refers to, and the memory is freed last.
void Target::free_image(Image& image) {
  VkDevice d = nvn::vk_device();
  p_vkDestroyImageView(d, image.view, nullptr);
  p_vkDestroyImage(d, image.image, nullptr);
  p_vkFreeMemory(d, image.memory, nullptr);
}

// The buffer lives in host-visible, host-coherent memory, which is mapped whole and left mapped
// for the Target's lifetime. Because the memory is coherent, the memcpy into vertices and the read
// of the read-back buffer need no explicit flush or invalidate. The memory handle comes back
// through the reference and the pointer through mapped.
VkBuffer Target::make_buffer(u64 size, VkBufferUsageFlags usage, VkDeviceMemory& memory, void** mapped) {
  VkDevice d = nvn::vk_device();
  VkBuffer buffer = VK_NULL_HANDLE;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  EXPECT_EQ(p_vkCreateBuffer(d, &info, nullptr, &buffer), VK_SUCCESS);
  VkMemoryRequirements req{};
  p_vkGetBufferMemoryRequirements(d, buffer, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = nvn::memory_type(
      req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  EXPECT_EQ(p_vkAllocateMemory(d, &alloc, nullptr, &memory), VK_SUCCESS);
  p_vkBindBufferMemory(d, buffer, memory, 0);
  p_vkMapMemory(d, memory, 0, VK_WHOLE_SIZE, 0, mapped);
  return buffer;
}

namespace {
// Records one synchronization2 image barrier over mip 0 and layer 0, with no queue-family
// transfer.
void barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
             VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
             VkAccessFlags2 dst_access) {
  VkImageMemoryBarrier2 b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
  b.srcStageMask = src_stage;
  b.srcAccessMask = src_access;
  b.dstStageMask = dst_stage;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  VkDependencyInfo dep{};
  dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  p_vkCmdPipelineBarrier2(cb, &dep);
}
}  // namespace

// Any ASSERT failure returns from this function at once, leaving pixels_ as it was after the
// previous draw.
void Target::draw(const std::array<float, 4>& clear, float clear_depth, const std::vector<Draw>& draws) {
  VkDevice d = nvn::vk_device();
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = pool_;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  ASSERT_EQ(p_vkAllocateCommandBuffers(d, &alloc, &cb), VK_SUCCESS);
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  p_vkBeginCommandBuffer(cb, &begin);

  // The old layout is UNDEFINED on every call, even though the previous call left the image in
  // TRANSFER_SRC_OPTIMAL. Discarding the contents is fine because the load op clears them anyway.
  barrier(cb, colour_.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
          VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0,
          VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
  if (depth_)
    barrier(cb, depth_image_.image, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
            VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
            VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0,
            VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
            VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT);

  VkRenderingAttachmentInfo colour{};
  colour.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
  colour.imageView = colour_.view;
  colour.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  // Copies the 16 bytes (four floats, RGBA) of clear into the colour clear value.
  std::memcpy(colour.clearValue.color.float32, clear.data(), 16);
  VkRenderingAttachmentInfo depth{};
  depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
  depth.imageView = depth_image_.view;
  depth.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  // Depth is cleared to clear_depth and stencil to 0.
  depth.clearValue.depthStencil = {clear_depth, 0};
  VkRenderingInfo rendering{};
  rendering.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
  rendering.renderArea = {{0, 0}, {kSize, kSize}};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &colour;
  // D32_SFLOAT_S8_UINT carries both aspects, so one attachment info serves as both the depth and
  // the stencil attachment.
  if (depth_) {
    rendering.pDepthAttachment = &depth;
    rendering.pStencilAttachment = &depth;
  }
  // Render-pass objects begin the same pass from the same description.
  const bool objects = nvn::render_pass_objects();
  const VkFormat colour_format = VK_FORMAT_R8G8B8A8_UNORM;
  // When there is no depth target, render-pass objects get VK_FORMAT_UNDEFINED together with this
  // attachment info, which has only its sType set.
  VkRenderingAttachmentInfo none{};
  none.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
  if (objects)
    ASSERT_TRUE(nvn::begin_render_pass(cb, 1, &colour_format, &colour,
                                       depth_ ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_UNDEFINED,
                                       depth_ ? depth : none, depth_ ? depth : none, {kSize, kSize}));
  else
    p_vkCmdBeginRendering(cb, &rendering);
  // The viewport covers the whole target with a depth range of 0..1; the scissor below matches it.
  VkViewport viewport{0, 0, float(kSize), float(kSize), 0, 1};
  VkRect2D scissor{{0, 0}, {kSize, kSize}};
  const float constants[4] = {0, 0, 0, 0};
  u64 offset = 0;
  for (const Draw& draw : draws) {
    // The viewport, scissor, blend constants, stencil and depth bias are all set again after every
    // bind, so each draw starts from the same dynamic state whichever pipeline it uses.
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, draw.pipeline);
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    p_vkCmdSetScissor(cb, 0, 1, &scissor);
    p_vkCmdSetBlendConstants(cb, constants);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, draw.stencil_reference);
    p_vkCmdSetStencilCompareMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0xff);
    p_vkCmdSetStencilWriteMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0xff);
    p_vkCmdSetDepthBias(cb, 0, 0, 0);
    if (nvn::gpl_dynamic_state()) nvn::set_raster_depth_state(cb, draw.raster);
    // Each draw's vertices are packed right after the previous draw's: three vertices take 96
    // bytes, so the next draw starts at offset 96.
    const u64 bytes = draw.vertices.size() * sizeof(Vertex);
    std::memcpy(static_cast<u8*>(vertices_ptr_) + offset, draw.vertices.data(), bytes);
    VkBuffer buffers[2] = {vertices_, zeros_};
    VkDeviceSize offsets[2] = {offset, 0};
    p_vkCmdBindVertexBuffers(cb, 0, 1, &buffers[0], &offsets[0]);
    // Binding 15 always points at the zeroed buffer at offset 0, while binding 0 points at this
    // draw's slice of the vertex buffer.
    p_vkCmdBindVertexBuffers(cb, 15, 1, &buffers[1], &offsets[1]);
    // The first vertex is 0 because the slice offset is already applied through the binding
    // offset.
    p_vkCmdDraw(cb, static_cast<u32>(draw.vertices.size()), 1, 0, 0);
    offset += bytes;
  }
  // The pass is ended the same way it was begun.
  if (objects)
    p_vkCmdEndRenderPass(cb);
  else
    p_vkCmdEndRendering(cb);
  // Orders the colour writes of the pass before the transfer read and moves the image into the
  // layout the copy expects.
  barrier(cb, colour_.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL,
          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
          VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  VkBufferImageCopy copy{};
  // bufferRowLength and bufferImageHeight stay 0, so the rows are tightly packed: row y starts at
  // byte y * 64.
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {kSize, kSize, 1};
  p_vkCmdCopyImageToBuffer(cb, colour_.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback_, 1, &copy);
  p_vkEndCommandBuffer(cb);

  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  // The fence starts unsignalled, and the wait has no timeout, so draw returns only after the GPU
  // has finished the copy into readback_.
  p_vkCreateFence(d, &fence_info, nullptr, &fence);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  ASSERT_EQ(p_vkQueueSubmit(nvn::vk_queue(), 1, &submit, fence), VK_SUCCESS);
  ASSERT_EQ(p_vkWaitForFences(d, 1, &fence, VK_TRUE, ~0ull), VK_SUCCESS);
  p_vkDestroyFence(d, fence, nullptr);
  // The command buffer is only freed after the wait, once the GPU is done with it.
  p_vkFreeCommandBuffers(d, pool_, 1, &cb);
  // Replaces the snapshot taken by the previous call with a full copy of the 1024 read-back bytes.
  pixels_.assign(static_cast<u8*>(readback_ptr_), static_cast<u8*>(readback_ptr_) + kSize * kSize * 4);
}

// Indexes the snapshot at (y * 16 + x) * 4: for example, (5, 5) starts at byte 340. The bytes come
// back in R, G, B, A order.
std::array<u8, 4> Target::pixel(u32 x, u32 y) const {
  const u8* p = pixels_.data() + (y * kSize + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace nx::test
