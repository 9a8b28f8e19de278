// Records the overlay's Dear ImGui frame over the presented image with the library's
// Vulkan backend, in a render pass of its own that keeps the picture.
#include "overlay/overlay_vk.h"

#include <algorithm>

#include <imgui.h>
#include <backends/imgui_impl_vulkan.h>

#include "nvn/device/nvn_vk.h"
#include "overlay/imgui_compat.h"
#include "overlay/overlay.h"
#include "overlay/overlay_timer.h"
#include "overlay/overlay_ui.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::overlay {

using namespace nx::vk;

namespace {

bool g_ready = false;
VkFormat g_format = VK_FORMAT_UNDEFINED;
u32 g_image_count = 0;
VkRenderPass g_pass = VK_NULL_HANDLE;
VkDescriptorPool g_pool = VK_NULL_HANDLE;
std::vector<VkImage> g_images;
std::vector<VkImageView> g_views;
std::vector<VkFramebuffer> g_framebuffers;
VkExtent2D g_extent{0, 0};
bool g_fonts_recorded = false;
// The atlas build the recorded font texture was made from.
int g_fonts_build = 0;
// The font upload's staging objects wait until the submission that copied them is done.
bool g_upload_pending = false;

void check(VkResult r) {
  if (r != VK_SUCCESS) log("overlay: Vulkan error %d", int(r));
}

// The backend resolves its commands through the loader's instance-level lookup on the
// runtime's instance; nothing without one.
PFN_vkVoidFunction load(const char* name, void*) {
  PFN_vkGetInstanceProcAddr gipa = nvn::vk_gipa();
  VkInstance instance = nvn::vk_instance();
  return gipa && instance ? gipa(instance, name) : nullptr;
}

void drop_targets() {
  VkDevice device = nvn::vk_device();
  for (VkFramebuffer f : g_framebuffers) p_vkDestroyFramebuffer(device, f, nullptr);
  for (VkImageView v : g_views) p_vkDestroyImageView(device, v, nullptr);
  g_framebuffers.clear();
  g_views.clear();
  g_images.clear();
  g_extent = {0, 0};
}

void shut_down() {
  VkDevice device = nvn::vk_device();
  p_vkDeviceWaitIdle(device);
  ImGui_ImplVulkan_Shutdown();
  drop_targets();
  if (g_pass) p_vkDestroyRenderPass(device, g_pass, nullptr);
  if (g_pool) p_vkDestroyDescriptorPool(device, g_pool, nullptr);
  g_pass = VK_NULL_HANDLE;
  g_pool = VK_NULL_HANDLE;
  g_ready = false;
  g_fonts_recorded = false;
  g_upload_pending = false;
}

bool make_pass(VkFormat format) {
  VkAttachmentDescription colour{};
  colour.format = format;
  colour.samples = VK_SAMPLE_COUNT_1_BIT;
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  colour.initialLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  colour.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  VkSubpassDependency deps[2]{};
  deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  deps[0].dstSubpass = 0;
  deps[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
  deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[0].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[1].dstStageMask = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  deps[1].dstAccessMask = 0;
  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = 1;
  info.pAttachments = &colour;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 2;
  info.pDependencies = deps;
  return p_vkCreateRenderPass(nvn::vk_device(), &info, nullptr, &g_pass) == VK_SUCCESS;
}

bool make_pool() {
  VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16};
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = 16;
  info.poolSizeCount = 1;
  info.pPoolSizes = &size;
  return p_vkCreateDescriptorPool(nvn::vk_device(), &info, nullptr, &g_pool) == VK_SUCCESS;
}

// The backend on the render pass, with a descriptor pool of its own.
bool start_backend(u32 image_count) {
  if (!g_pool && !make_pool()) return false;
  ImGui_ImplVulkan_InitInfo init{};
  init.Instance = nvn::vk_instance();
  init.PhysicalDevice = nvn::vk_physical();
  init.Device = nvn::vk_device();
  init.QueueFamily = nvn::vk_queue_family();
  init.Queue = nvn::vk_queue();
  init.DescriptorPool = g_pool;
  init.Subpass = 0;
  init.MinImageCount = image_count < 3 ? 2 : image_count;
  // The backend keeps one vertex and index buffer per ImageCount frames and grows one by
  // destroying it: the ring must outlast the frames the device may still be reading, up
  // to eight in flight, or a growing menu frees buffers in use.
  init.ImageCount = std::max(init.MinImageCount, 8u);
  init.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
  init.CheckVkResultFn = check;
  return ImGui_ImplVulkan_Init(&init, g_pass);
}

bool set_up(VkFormat format, u32 image_count) {
  static bool loaded = false;
  if (!loaded) {
    if (!ImGui_ImplVulkan_LoadFunctions(load)) {
      log("overlay: Vulkan functions not found");
      return false;
    }
    loaded = true;
  }
  if (!g_pass && !make_pass(format)) return false;
  if (!start_backend(image_count)) return false;
  g_format = format;
  g_image_count = image_count;
  g_ready = true;
  log("overlay: Dear ImGui %s on Vulkan, swapchain format %d", compat::library_version(), int(format));
  return true;
}

// 1.86 makes the font texture once per backend: a texture from an earlier atlas build
// goes with the backend, which starts again on the same pass once the device no longer
// reads it. The backend never frees its descriptor set: the pool goes too.
bool restart_for_fonts() {
  VkDevice device = nvn::vk_device();
  p_vkDeviceWaitIdle(device);
  if (g_upload_pending) {
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    g_upload_pending = false;
  }
  ImGui_ImplVulkan_Shutdown();
  p_vkDestroyDescriptorPool(device, g_pool, nullptr);
  g_pool = VK_NULL_HANDLE;
  g_fonts_recorded = false;
  if (start_backend(g_image_count)) return true;
  // Without a backend the next frame sets everything up again, as after a format change.
  drop_targets();
  p_vkDestroyRenderPass(device, g_pass, nullptr);
  if (g_pool) p_vkDestroyDescriptorPool(device, g_pool, nullptr);
  g_pass = VK_NULL_HANDLE;
  g_pool = VK_NULL_HANDLE;
  g_ready = false;
  return false;
}

bool make_targets(const std::vector<VkImage>& images, VkExtent2D extent) {
  drop_targets();
  VkDevice device = nvn::vk_device();
  for (VkImage image : images) {
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = g_format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView v = VK_NULL_HANDLE;
    if (p_vkCreateImageView(device, &view, nullptr, &v) != VK_SUCCESS) {
      drop_targets();
      return false;
    }
    g_views.push_back(v);
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = g_pass;
    fb.attachmentCount = 1;
    fb.pAttachments = &v;
    fb.width = extent.width;
    fb.height = extent.height;
    fb.layers = 1;
    VkFramebuffer f = VK_NULL_HANDLE;
    if (p_vkCreateFramebuffer(device, &fb, nullptr, &f) != VK_SUCCESS) {
      drop_targets();
      return false;
    }
    g_framebuffers.push_back(f);
  }
  g_images = images;
  g_extent = extent;
  return true;
}

}  // namespace

bool record(VkCommandBuffer cb, u32 index, const std::vector<VkImage>& images, VkFormat format, VkExtent2D extent) {
  if (!enabled() || images.empty() || index >= images.size() || !frame_wanted()) return false;
  Timer timer;
  ensure_context(true);
  // 1.86 cycles its vertex buffers by the count it was made for: another count (a VSync
  // change) needs a new backend, as another format does.
  if (g_ready && (format != g_format || u32(images.size()) != g_image_count)) shut_down();
  if (!g_ready && !set_up(format, u32(images.size()))) return false;
  if (g_upload_pending) {
    // The copy was recorded in an earlier present's buffer: wait for it once.
    p_vkDeviceWaitIdle(nvn::vk_device());
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    g_upload_pending = false;
  }
  if (images != g_images || extent.width != g_extent.width || extent.height != g_extent.height)
    if (!make_targets(images, extent)) return false;
  ImGui_ImplVulkan_NewFrame();
  ImDrawData* data = build_frame(extent.width, extent.height);
  if (!data || data->CmdListsCount == 0) return false;
  if (g_fonts_recorded && g_fonts_build != ui::font_builds() && !restart_for_fonts()) return false;
  if (!g_fonts_recorded) {
    ui::rgba_pixels();
    if (!ImGui_ImplVulkan_CreateFontsTexture(cb)) return false;
    g_fonts_recorded = true;
    g_fonts_build = ui::font_builds();
    g_upload_pending = true;
  }
  VkRenderPassBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = g_pass;
  begin.framebuffer = g_framebuffers[index];
  begin.renderArea.extent = extent;
  p_vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
  ImGui_ImplVulkan_RenderDrawData(data, cb);
  p_vkCmdEndRenderPass(cb);
  return true;
}

void release() {
  if (!g_ready) return;
  p_vkDeviceWaitIdle(nvn::vk_device());
  if (g_upload_pending) {
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    g_upload_pending = false;
  }
  drop_targets();
}

}  // namespace nx::overlay
