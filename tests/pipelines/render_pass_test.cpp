// Render-pass objects (NX_RENDER_PASS_OBJECTS=1): passes by formats and load operations,
// framebuffers shared between them, unused slots, depth formats without stencil, failed
// creations that are not kept, and forgotten views. The pipeline tests' pictures are
// drawn through them in the same entry.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "attribs_vert.h"
#include "colour_frag.h"

#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "tests/pipelines/pl_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using namespace vk;

// What the wrapped creation calls saw; `g_fail_*` fail the next creation.
struct SeenPass {
  // Copies of the attachment descriptions; the colour references index into this array, and a null
  // colour view gets no description, so with one unused slot the colour view is attachment 0 and
  // depth is attachment 1.
  std::vector<VkAttachmentDescription> attachments;
  std::vector<VkAttachmentReference> colour;
  bool depth = false;
};
// One entry per render-pass creation that is not failed on purpose, pushed before the real call;
// cleared in each SetUp, so index 0 is the test's first new pass.
std::vector<SeenPass> g_seen;
int g_framebuffers_created = 0, g_framebuffers_destroyed = 0;
// One-shot switches: the wrapper clears the flag as it fails, so only the next creation fails and
// the one after reaches the real function.
bool g_fail_pass = false, g_fail_framebuffer = false;
PFN_vkCreateRenderPass g_real_pass = nullptr;
PFN_vkCreateFramebuffer g_real_framebuffer = nullptr;
PFN_vkDestroyFramebuffer g_real_destroy = nullptr;

// Only subpass 0 is read, since every pass checked here has one subpass.
VkResult VKAPI_CALL seen_pass(VkDevice d, const VkRenderPassCreateInfo* info, const VkAllocationCallbacks* a,
                              VkRenderPass* out) {
  if (g_fail_pass) {
    g_fail_pass = false;
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  SeenPass s;
  s.attachments.assign(info->pAttachments, info->pAttachments + info->attachmentCount);
  s.colour.assign(info->pSubpasses[0].pColorAttachments,
                  info->pSubpasses[0].pColorAttachments + info->pSubpasses[0].colorAttachmentCount);
  // True when subpass 0 has a depth-stencil reference at all, whatever its formats.
  s.depth = info->pSubpasses[0].pDepthStencilAttachment != nullptr;
  g_seen.push_back(s);
  return g_real_pass(d, info, a, out);
}
VkResult VKAPI_CALL counted_framebuffer(VkDevice d, const VkFramebufferCreateInfo* info,
                                        const VkAllocationCallbacks* a, VkFramebuffer* out) {
  if (g_fail_framebuffer) {
    g_fail_framebuffer = false;
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  ++g_framebuffers_created;
  return g_real_framebuffer(d, info, a, out);
}
// Counts every framebuffer destruction, including those from forget_framebuffers and from
// TearDown.
void VKAPI_CALL counted_destroy(VkDevice d, VkFramebuffer f, const VkAllocationCallbacks* a) {
  ++g_framebuffers_destroyed;
  g_real_destroy(d, f, a);
}

struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

class RenderPassTest : public ::testing::Test {
 protected:
  // The wrappers are installed once per process: saving them a second time as the "real" functions
  // would make each wrapper call itself.
  void SetUp() override {
    test::device_up();
    // Every test of this fixture needs render-pass objects switched on; without them they fail
    // here rather than test dynamic rendering.
    ASSERT_TRUE(render_pass_objects());
    if (!g_real_pass) {
      g_real_pass = p_vkCreateRenderPass;
      p_vkCreateRenderPass = seen_pass;
      g_real_framebuffer = p_vkCreateFramebuffer;
      p_vkCreateFramebuffer = counted_framebuffer;
      g_real_destroy = p_vkDestroyFramebuffer;
      p_vkDestroyFramebuffer = counted_destroy;
    }
    // Only g_seen is reset; the framebuffer counters run on across tests, so each test compares
    // them with a snapshot taken after its own setup.
    g_seen.clear();
    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool.queueFamilyIndex = vk_queue_family();
    ASSERT_EQ(p_vkCreateCommandPool(vk_device(), &pool, nullptr, &pool_), VK_SUCCESS);
    fresh_cb();
  }
  // Ends the command buffer being recorded (if any) and begins another.
  void fresh_cb() {
    // The ended buffer is not freed here; destroying the pool in TearDown frees every buffer
    // allocated from it.
    if (cb_) p_vkEndCommandBuffer(cb_);
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    ASSERT_EQ(p_vkAllocateCommandBuffers(vk_device(), &alloc, &cb_), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    p_vkBeginCommandBuffer(cb_, &begin);
  }
  void TearDown() override {
    if (!vk_device()) return;  // SetUp failed before anything was made
    // Order matters: the recording is ended and the pool destroyed before views go, and each
    // view's framebuffers are forgotten before the view itself is destroyed, since they refer to
    // it.
    if (cb_) p_vkEndCommandBuffer(cb_);
    p_vkDestroyCommandPool(vk_device(), pool_, nullptr);
    for (Image& i : images_) {
      if (i.view) {
        forget_framebuffers(i.view);
        p_vkDestroyImageView(vk_device(), i.view, nullptr);
      }
      p_vkDestroyImage(vk_device(), i.image, nullptr);
      p_vkFreeMemory(vk_device(), i.memory, nullptr);
    }
  }
  // Makes a 16x16 single-sample image bound to its own memory and a view of it, kept in images_
  // for TearDown; failures are only EXPECTed, so the test goes on with null handles.
  VkImageView image(VkFormat format, bool depth) {
    Image i;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {16, 16, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.usage = depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    EXPECT_EQ(p_vkCreateImage(vk_device(), &info, nullptr, &i.image), VK_SUCCESS);
    VkMemoryRequirements req;
    p_vkGetImageMemoryRequirements(vk_device(), i.image, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = memory_type(req.memoryTypeBits, 0);
    EXPECT_EQ(p_vkAllocateMemory(vk_device(), &alloc, nullptr, &i.memory), VK_SUCCESS);
    p_vkBindImageMemory(vk_device(), i.image, i.memory, 0);
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = i.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    // A depth view covers only the depth aspect, which suits D32_SFLOAT, a format without stencil.
    view.subresourceRange = {depth ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : VK_IMAGE_ASPECT_COLOR_BIT, 0, 1,
                             0, 1};
    EXPECT_EQ(p_vkCreateImageView(vk_device(), &view, nullptr, &i.view), VK_SUCCESS);
    images_.push_back(i);
    return i.view;
  }
  // A null view is how pass() marks a missing depth or stencil attachment and an unused colour
  // slot.
  static VkRenderingAttachmentInfo attachment(VkImageView view, VkAttachmentLoadOp load) {
    VkRenderingAttachmentInfo a{};
    a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    a.imageView = view;
    a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    a.loadOp = load;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    return a;
  }
  // One colour pass (and its end) over `views`; false when it could not begin.
  bool pass(std::vector<VkRenderingAttachmentInfo> colour, VkFormat depth_format = VK_FORMAT_UNDEFINED,
            VkRenderingAttachmentInfo depth = attachment(VK_NULL_HANDLE, VK_ATTACHMENT_LOAD_OP_LOAD),
            VkRenderingAttachmentInfo stencil = attachment(VK_NULL_HANDLE, VK_ATTACHMENT_LOAD_OP_LOAD),
            VkFormat format = VK_FORMAT_R8G8B8A8_UNORM) {
    const std::vector<VkFormat> formats(colour.size(), format);
    if (!begin_render_pass(cb_, static_cast<u32>(colour.size()), formats.data(), colour.data(), depth_format, depth,
                           stencil, {16, 16}))
      return false;
    p_vkCmdEndRenderPass(cb_);
    return true;
  }

  // Taken when the fixture is built, before SetUp, and released only after TearDown, so every GPU
  // object of a test is made and freed under the lock.
  std::lock_guard<std::recursive_mutex> lock_{gpu_lock()};
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  std::vector<Image> images_;
};

using RenderPass = RenderPassTest;

TEST_F(RenderPass, AClearAndALoadOverOneTargetAreTwoPassesSharingOneFramebuffer) {
  // A format no other test renders to: its passes are all new.
  const VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;
  const VkImageView view = image(bgra, false);
  const int made = g_framebuffers_created;
  const VkRenderingAttachmentInfo none = attachment(VK_NULL_HANDLE, VK_ATTACHMENT_LOAD_OP_LOAD);
  // Clear, load, then clear again: the third pass must reuse the first clearing pass.
  ASSERT_TRUE(pass({attachment(view, VK_ATTACHMENT_LOAD_OP_CLEAR)}, VK_FORMAT_UNDEFINED, none, none, bgra));
  ASSERT_TRUE(pass({attachment(view, VK_ATTACHMENT_LOAD_OP_LOAD)}, VK_FORMAT_UNDEFINED, none, none, bgra));
  ASSERT_TRUE(pass({attachment(view, VK_ATTACHMENT_LOAD_OP_CLEAR)}, VK_FORMAT_UNDEFINED, none, none, bgra));
  // The clearing pass, the compatible one (no load operation given) and the loading one.
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].attachments[0].loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
  EXPECT_EQ(g_seen[1].attachments[0].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_EQ(g_seen[0].attachments[0].initialLayout, VK_IMAGE_LAYOUT_GENERAL);
  // All three passes over one view share a single framebuffer.
  EXPECT_EQ(g_framebuffers_created, made + 1);
  // Pipelines are made against the compatible pass.
  const u32 format = bgra;
  // Asking for the compatible pass again returns the one already made, so g_seen stays at three.
  EXPECT_NE(compatible_render_pass(1, &format, 0), VK_NULL_HANDLE);
  EXPECT_EQ(g_seen.size(), 3u);
  // With render-pass objects there is no format for unused slots; without them it is
  // R8G8B8A8_UNORM, as RenderPassOff checks.
  EXPECT_EQ(unused_slot_format(), VK_FORMAT_UNDEFINED);
}

TEST_F(RenderPass, UnusedSlotsAndDepthWithoutStencil) {
  const VkImageView colour = image(VK_FORMAT_R8G8B8A8_UNORM, false);
  const VkImageView depth = image(VK_FORMAT_D32_SFLOAT, true);
  // Slot 0 is unused and slot 1 holds the colour view; the stencil attachment names the depth view
  // with CLEAR, yet the depth-only format must give DONT_CARE stencil operations.
  ASSERT_TRUE(pass({attachment(VK_NULL_HANDLE, VK_ATTACHMENT_LOAD_OP_LOAD), attachment(colour, VK_ATTACHMENT_LOAD_OP_LOAD)},
                   VK_FORMAT_D32_SFLOAT, attachment(depth, VK_ATTACHMENT_LOAD_OP_CLEAR),
                   attachment(depth, VK_ATTACHMENT_LOAD_OP_CLEAR)));
  ASSERT_FALSE(g_seen.empty());
  const SeenPass& s = g_seen[0];
  ASSERT_EQ(s.attachments.size(), 2u);
  ASSERT_EQ(s.colour.size(), 2u);
  EXPECT_EQ(s.colour[0].attachment, VK_ATTACHMENT_UNUSED);
  EXPECT_EQ(s.colour[1].attachment, 0u);
  EXPECT_TRUE(s.depth);
  EXPECT_EQ(s.attachments[1].loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
  EXPECT_EQ(s.attachments[1].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  EXPECT_EQ(s.attachments[1].stencilStoreOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
}

TEST_F(RenderPass, FailedCreationsAreNotKeptAndForgottenViewsLoseTheirFramebuffers) {
  const VkImageView view = image(VK_FORMAT_R8G8B8A8_UNORM, false);
  const VkImageView other = image(VK_FORMAT_R8G8B8A8_UNORM, false);
  // A pass that cannot be made: nothing begins, and the next pass makes it.
  g_fail_pass = true;
  // The creation failure makes begin_render_pass return false, and the run log gets its line once.
  EXPECT_FALSE(pass({attachment(view, VK_ATTACHMENT_LOAD_OP_DONT_CARE)}));
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: vkCreateRenderPass failed\n"), 1);
  // The failed pass was not kept, so this call creates it again and succeeds.
  EXPECT_TRUE(pass({attachment(view, VK_ATTACHMENT_LOAD_OP_DONT_CARE)}));
  // The same for a framebuffer.
  g_fail_framebuffer = true;
  // A new view needs a new framebuffer, which this time fails.
  EXPECT_FALSE(pass({attachment(other, VK_ATTACHMENT_LOAD_OP_DONT_CARE)}));
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: vkCreateFramebuffer failed\n"), 1);
  const int made = g_framebuffers_created;
  // The failed framebuffer was not kept either: exactly one more is created.
  EXPECT_TRUE(pass({attachment(other, VK_ATTACHMENT_LOAD_OP_DONT_CARE)}));
  EXPECT_EQ(g_framebuffers_created, made + 1);

  // Views are destroyed once no recording uses them.
  fresh_cb();
  const int destroyed = g_framebuffers_destroyed;
  // Forgetting the view destroys its one framebuffer.
  forget_framebuffers(other);
  EXPECT_EQ(g_framebuffers_destroyed, destroyed + 1);
  // A null view is accepted.
  forget_framebuffers(VK_NULL_HANDLE);
  // The forgotten view's framebuffer is made anew, the second since the snapshot.
  EXPECT_TRUE(pass({attachment(other, VK_ATTACHMENT_LOAD_OP_DONT_CARE)}));
  EXPECT_EQ(g_framebuffers_created, made + 2);
  // The report writes a line with the count of kept framebuffers to the run log.
  render_pass_log();
  EXPECT_NE(test::run_log().find("framebuffers kept, "), std::string::npos);
}

TEST_F(RenderPass, APipelineWhosePassCannotBeMadeIsAskedForAgain) {
  auto vs = test::shader("f000000000000001", k_attribs_vert, sizeof k_attribs_vert);
  auto fs = test::shader("f000000000000002", k_colour_frag, sizeof k_colour_frag);
  PipelineKey k{};
  k.vs = vs.get();
  k.fs = fs.get();
  k.topology = 4;
  k.polygon.polygon_mode = 2;
  k.channel_mask[0] = 0xf;
  // A format no other test renders to, so the pass is new and the one-shot failure hits it.
  k.color_formats[0] = VK_FORMAT_R16G16B16A16_SFLOAT;  // no other test's pass
  k.color_count = 1;
  const ProgramLayout& layout = program_layout({vs.get(), fs.get()});
  g_fail_pass = true;
  // The pass cannot be made, so no pipeline is returned; the second call returns one, so the
  // failure was not kept for this key.
  EXPECT_EQ(graphics_pipeline(k, layout, false), VK_NULL_HANDLE);
  EXPECT_NE(graphics_pipeline(k, layout, false), VK_NULL_HANDLE);
}

// Without the switch: dynamic rendering, and the report says nothing.
TEST(RenderPassOff, DynamicRenderingAndNoReport) {
  // This test has no fixture and no lock; it expects a run in which the switch is off.
  EXPECT_FALSE(render_pass_objects());
  EXPECT_EQ(unused_slot_format(), VK_FORMAT_R8G8B8A8_UNORM);
  render_pass_log();
  // Without render-pass objects the report writes nothing about render passes.
  EXPECT_EQ(test::run_log().find("render passes"), std::string::npos);
}

}  // namespace
}  // namespace nx::nvn
