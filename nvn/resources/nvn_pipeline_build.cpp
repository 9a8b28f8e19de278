/*
 * Turns a pipeline key and a program layout into a heap-held PipelineBuild whose Vulkan
 * create-info structures point at one another and at arrays inside the same build. make_build
 * fills the two stages through module_of and derives vertex input from the vertex shader's
 * reflected inputs. It takes culling, depth and stencil settings from raster_depth_state, which
 * also feeds set_raster_depth_state when recording commands. raster_depth_state keeps a per-thread
 * copy of the last key bytes it saw and returns the stored result when they match. Three
 * environment flags, read once, switch tracing, alpha to coverage and the R11G11B10 blend rewrite.
 */
#include "nvn/resources/nvn_pipeline_build.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

#include "game/uw_shader_patch.h"
#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/device/nvn_vk_features.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_program.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "nvn/resources/nvn_pipeline_module.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

// The first seven entries are dynamic in every build. The last eight, from cull mode to stencil
// op, are added only when make_build sets the count to 15 under library dynamic state, and they
// are the states set_raster_depth_state records.
const VkDynamicState kDynamic[15] = {
    VK_DYNAMIC_STATE_VIEWPORT,          VK_DYNAMIC_STATE_SCISSOR,           VK_DYNAMIC_STATE_BLEND_CONSTANTS,
    VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
    VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_DEPTH_BIAS,
    VK_DYNAMIC_STATE_CULL_MODE,          VK_DYNAMIC_STATE_FRONT_FACE,        VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE,
    VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,  VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE, VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
    VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE, VK_DYNAMIC_STATE_STENCIL_OP};

// Face 0 reads the front fields and any other value the back ones. Masks and reference can be
// fixed here because stencil reference, compare mask and write mask are among the seven states
// that are always dynamic.
VkStencilOpState stencil_face(const DepthStencilInfo& ds, int face) {
  VkStencilOpState s{};
  s.failOp = static_cast<VkStencilOp>(vk_stencil_op(face ? ds.fail_back : ds.fail_front));
  s.passOp = static_cast<VkStencilOp>(vk_stencil_op(face ? ds.pass_back : ds.pass_front));
  s.depthFailOp = static_cast<VkStencilOp>(vk_stencil_op(face ? ds.depth_fail_back : ds.depth_fail_front));
  s.compareOp = static_cast<VkCompareOp>(vk_compare(face ? ds.stencil_func_back : ds.stencil_func_front));
  s.compareMask = 0xff;
  s.writeMask = 0xff;
  s.reference = 0;
  return s;
}

const char* key_or_dash(const ShaderInfo* s) { return s ? s->key.c_str() : "-"; }

// Logs the shader keys of every new pipeline, but the vertex input table only once per vertex
// shader uid, tracked in a function-local set that lasts for the process.
void trace_inputs(const PipelineKey& key) {
  static std::set<u64> logged_vs;  // uids
  log("nvn/vk: new pipeline vs %s fs %s", key_or_dash(key.vs), key_or_dash(key.fs));
  if (!logged_vs.insert(key.vs->uid).second) return;
  std::string list;
  const u32 count = std::min(key.attrib_count, 16u);
  for (const ShaderIo& in : key.vs->reflection.inputs) {
    const u32 l = static_cast<u32>(in.location);
    // A negative location casts to a huge u32, so the signed test is what keeps it from indexing
    // attribs; unknown locations print format, stream and offset as 0.
    const bool known = in.location >= 0 && l < count;
    char item[64];
    std::snprintf(item, sizeof item, " %u:%x/s%u+%u", l, known ? key.attribs[l].format : 0,
                  known ? key.attribs[l].stream : 0, known ? key.attribs[l].offset : 0);
    list += item;
  }
  log("nvn/vk: vs %s inputs (location:format/stream+offset)%s", key.vs->key.c_str(), list.c_str());
}

// Rewrites the factors that read destination alpha. DST_ALPHA becomes ONE. ONE_MINUS_DST_ALPHA
// becomes ZERO, and so does SRC_ALPHA_SATURATE, which is min(As, 1 - Ad) and so is 0 when Ad is 1.
// All other factors pass unchanged.
VkBlendFactor ufloat_factor(VkBlendFactor f) {
  if (f == VK_BLEND_FACTOR_DST_ALPHA) return VK_BLEND_FACTOR_ONE;
  if (f == VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA || f == VK_BLEND_FACTOR_SRC_ALPHA_SATURATE)
    return VK_BLEND_FACTOR_ZERO;
  return f;
}

}  // namespace

namespace {
// Builds the state with no caching; callers go through raster_depth_state.
RasterDepthState raster_depth_made(const PipelineKey& key) {
  const DepthStencilInfo& ds = key.depth_stencil;
  RasterDepthState s{};
  s.cull_mode = vk_cull(key.polygon.cull_face);
  // A front_face of 0 means clockwise; any other value means counter-clockwise.
  s.front_face = key.polygon.front_face == 0 ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
  // Modes above 2 are clamped to 2, matching make_build, where 0 is point, 1 is line and anything
  // else is fill. Example: mode 1 gives mode_bit 2, so offset_enables bit 1 decides.
  const u32 mode_bit = 1u << std::min(key.polygon.polygon_mode, 2u);
  // Bias is also switched on when equal_slack_pass says so, even with the mode's enable bit clear.
  s.depth_bias_enable = (key.polygon.offset_enables & mode_bit) ? 1 : equal_slack_pass(ds) ? 1 : 0;
  // Without a depth target, all three tests stay off whatever the key's depth-stencil record asks.
  const bool depth = key.depth_format != 0;
  s.depth_test_enable = depth && ds.depth_test ? 1 : 0;
  s.depth_write_enable = depth && ds.depth_write ? 1 : 0;
  s.stencil_test_enable = depth && ds.stencil_test ? 1 : 0;
  // An equal test without writes re-draws what an earlier pass laid down: allow the
  // small differences between the two passes' depths.
  s.depth_compare_op = ds.depth_func == 3 && !ds.depth_write ? VK_COMPARE_OP_LESS_OR_EQUAL
                                                              : static_cast<VkCompareOp>(vk_compare(ds.depth_func));
  s.front = stencil_face(ds, 0);
  s.back = stencil_face(ds, 1);
  return s;
}

// What the state is made from: the depth and stencil and polygon records, next to each
// other in the key, and whether there is a depth target.
constexpr size_t kRasterFrom = offsetof(PipelineKey, depth_stencil);
// The static_assert below proves the span holds exactly the two records, with no padding or other
// field between them, so one memcmp over it compares both.
constexpr size_t kRasterBytes = offsetof(PipelineKey, polygon) + sizeof(PolygonInfo) - kRasterFrom;
static_assert(kRasterBytes == sizeof(DepthStencilInfo) + sizeof(PolygonInfo));
}  // namespace

// The store is thread_local, so recording threads never share it and need no lock. depth_format
// lies outside the compared span, so the depth flag is compared on its own.
RasterDepthState raster_depth_state(const PipelineKey& key) {
  // Draws mostly repeat the state of the one before: the last made is kept.
  struct Last {
    u8 from[kRasterBytes];
    bool depth;
    bool valid;
    RasterDepthState state;
  };
  thread_local Last t_last{};
  const u8* from = reinterpret_cast<const u8*>(&key) + kRasterFrom;
  const bool depth = key.depth_format != 0;
  // Only the most recent key is remembered: a miss replaces the state, the source bytes and the
  // depth flag together.
  if (t_last.valid && t_last.depth == depth && std::memcmp(t_last.from, from, kRasterBytes) == 0) return t_last.state;
  t_last.state = raster_depth_made(key);
  std::memcpy(t_last.from, from, kRasterBytes);
  t_last.depth = depth;
  t_last.valid = true;
  return t_last.state;
}

// Records the eight states that kDynamic adds past its first seven, so it applies to pipelines
// built with the 15-entry dynamic list.
void set_raster_depth_state(VkCommandBuffer cb, const RasterDepthState& s) {
  vk::p_vkCmdSetCullMode(cb, s.cull_mode);
  vk::p_vkCmdSetFrontFace(cb, s.front_face);
  vk::p_vkCmdSetDepthBiasEnable(cb, s.depth_bias_enable);
  vk::p_vkCmdSetDepthTestEnable(cb, s.depth_test_enable);
  vk::p_vkCmdSetDepthWriteEnable(cb, s.depth_write_enable);
  vk::p_vkCmdSetDepthCompareOp(cb, s.depth_compare_op);
  vk::p_vkCmdSetStencilTestEnable(cb, s.stencil_test_enable);
  vk::p_vkCmdSetStencilOp(cb, VK_STENCIL_FACE_FRONT_BIT, s.front.failOp, s.front.passOp, s.front.depthFailOp,
                          s.front.compareOp);
  vk::p_vkCmdSetStencilOp(cb, VK_STENCIL_FACE_BACK_BIT, s.back.failOp, s.back.passOp, s.back.depthFailOp,
                          s.back.compareOp);
}

// Everything below reads the copy k held in the build, never the caller's key, because
// pColorAttachmentFormats points into k and must stay valid as long as the build does.
std::shared_ptr<PipelineBuild> make_build(const PipelineKey& key, const ProgramLayout& layout) {
  // Each flag is read once, on the first call in the process.
  static const bool trace = plat::env_flag("NX_TRACE_PIPELINES");
  static const bool no_a2c = plat::env_flag("NX_NO_ALPHA_TO_COVERAGE");
  static const bool ufloat_raw = plat::env_flag("NX_R11G11B10_RAW");

  auto b = std::make_shared<PipelineBuild>();
  b->key = key;
  const PipelineKey& k = b->key;
  // Guest counts are bounded by the arrays they index.
  const u32 attrib_count = std::min(k.attrib_count, 16u);
  const u32 color_count = std::min(k.color_count, 8u);
  u8 kinds[16] = {};
  // One kind byte per attribute slot; slots at or past attrib_count stay 0. All 16 bytes reach
  // module_of and the vertex module key.
  for (u32 i = 0; i < attrib_count; ++i) kinds[i] = static_cast<u8>(vertex_int_kind(k.attribs[i].format));
  if (trace) trace_inputs(k);

  // Shader stages.
  const u32 unwritten = k.fs ? unwritten_inputs(k.vs, k.fs) : 0;
  u32 stage_count = 0;
  for (const ShaderInfo* s : {k.vs, k.fs}) {
    if (!s) continue;
    // key.vs is listed first, so the vertex branch runs only for it. If vs is null, fs takes slot
    // 0 and is still built as a non-vertex module.
    const bool vertex = s == k.vs && stage_count == 0;
    VkPipelineShaderStageCreateInfo& st = b->stages[stage_count++];
    st = {};
    st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    // Any reflected stage other than vertex or fragment is marked compute.
    st.stage = s->reflection.stage == kStageVertex     ? VK_SHADER_STAGE_VERTEX_BIT
               : s->reflection.stage == kStageFragment ? VK_SHADER_STAGE_FRAGMENT_BIT
                                                       : VK_SHADER_STAGE_COMPUTE_BIT;
    st.pName = "main";
    if (vertex) {
      st.module = module_of(s, kinds, 0, k.x_scale, k.x_offset);
      // Each module key is made from the same inputs passed to module_of. The vertex key is the
      // shader key, then the 16 kind bytes, then int_texture_key, then 4 raw bytes each of x_scale
      // and x_offset.
      b->vs_module_key = s->key;
      b->vs_module_key.append(reinterpret_cast<const char*>(kinds), 16);
      b->vs_module_key += int_texture_key(s);
      b->vs_module_key.append(reinterpret_cast<const char*>(&k.x_scale), 4);
      b->vs_module_key.append(reinterpret_cast<const char*>(&k.x_offset), 4);
    } else {
      st.module = module_of(s, nullptr, unwritten, 0, 0);
      b->fs_module_key = s->key;
      b->fs_module_key.append(reinterpret_cast<const char*>(&unwritten), 4);
      b->fs_module_key += int_texture_key(s);
      // A trailing byte separates fragment modules built while uw_fragcoord_x_on is set from those
      // built while it is off.
      if (uw_fragcoord_x_on()) b->fs_module_key.push_back('\1');
    }
  }

  // Vertex input: one attribute per reflected input; inputs without a usable attribute
  // read the zero stream at binding 15.
  bool used[15] = {};
  bool zero_stream = false;
  for (const ShaderIo& in : k.vs->reflection.inputs) {
    const u32 l = static_cast<u32>(in.location);
    // This default of binding 15, four floats and offset 0 stays when the location is negative or
    // not below attrib_count, when the format maps to 0, or when the stream is above 14. Example:
    // location 5 with attrib_count 3 reads binding 15.
    VkVertexInputAttributeDescription a{l, 15, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
    if (in.location >= 0 && l < attrib_count) {
      const VertexAttrib& attr = k.attribs[l];
      const u32 format = vk_vertex_format(attr.format);
      if (format != 0 && attr.stream <= 14) {
        a = {l, attr.stream, static_cast<VkFormat>(format), attr.offset};
        // Only streams some attribute uses get a binding description below.
        used[attr.stream] = true;
      }
    }
    zero_stream = zero_stream || a.binding == 15;
    b->attributes.push_back(a);
  }
  // Bindings are listed in stream order. Any nonzero divisor selects instance rate.
  for (u32 s = 0; s < 15; ++s)
    if (used[s])
      b->bindings.push_back({s, k.streams[s].stride,
                             k.streams[s].divisor ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
  // Stride 0 at instance rate makes every vertex and every instance read the same element at
  // offset 0.
  if (zero_stream) b->bindings.push_back({15, 0, VK_VERTEX_INPUT_RATE_INSTANCE});
  b->vertex_input = {};
  b->vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  // The counts and pointers refer to the build's own vectors, so those vectors must not be resized
  // after this point.
  b->vertex_input.vertexBindingDescriptionCount = static_cast<u32>(b->bindings.size());
  b->vertex_input.pVertexBindingDescriptions = b->bindings.data();
  b->vertex_input.vertexAttributeDescriptionCount = static_cast<u32>(b->attributes.size());
  b->vertex_input.pVertexAttributeDescriptions = b->attributes.data();

  b->input_assembly = {};
  b->input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  b->input_assembly.topology = static_cast<VkPrimitiveTopology>(vk_topology(k.topology));

  // The same values go into the static create-info below, so pipelines built with the 7-entry
  // dynamic list carry them as fixed state.
  const RasterDepthState rd = raster_depth_state(k);

  b->depth_clip = {};
  b->depth_clip.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT;
  b->depth_clip.negativeOneToOne = VK_TRUE;
  b->viewport = {};
  b->viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  b->viewport.viewportCount = 1;
  b->viewport.scissorCount = 1;
  // negativeOneToOne gives clip-space depth a range of -1 to 1. It is chained only when the device
  // supports depth clip control and depth_remap is off.
  if (vk_depth_clip_control() && !depth_remap()) b->viewport.pNext = &b->depth_clip;

  b->raster = {};
  b->raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  // Clamping needs both the key's request and the device's depthClamp feature.
  b->raster.depthClampEnable = k.depth_clamp && vk_features()->depthClamp;
  b->raster.polygonMode = k.polygon.polygon_mode == 0   ? VK_POLYGON_MODE_POINT
                          : k.polygon.polygon_mode == 1 ? VK_POLYGON_MODE_LINE
                                                        : VK_POLYGON_MODE_FILL;
  b->raster.cullMode = rd.cull_mode;
  b->raster.frontFace = rd.front_face;
  b->raster.depthBiasEnable = rd.depth_bias_enable;
  b->raster.lineWidth = 1.0f;

  b->multisample = {};
  b->multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  b->multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  if (k.alpha_to_coverage) {
    // NX_NO_ALPHA_TO_COVERAGE turns it off. The log line is still written for every build that
    // asks for it, marked "(off)" when it is disabled.
    b->multisample.alphaToCoverageEnable = !no_a2c;
    log("nvn/vk: alpha to coverage%s: fs %s", no_a2c ? " (off)" : "", key_or_dash(k.fs));
  }

  b->depth_stencil_state = {};
  b->depth_stencil_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  b->depth_stencil_state.depthTestEnable = rd.depth_test_enable;
  b->depth_stencil_state.depthWriteEnable = rd.depth_write_enable;
  b->depth_stencil_state.depthCompareOp = rd.depth_compare_op;
  b->depth_stencil_state.stencilTestEnable = rd.stencil_test_enable;
  b->depth_stencil_state.front = rd.front;
  b->depth_stencil_state.back = rd.back;

  for (u32 i = 0; i < color_count; ++i) {
    VkPipelineColorBlendAttachmentState& a = b->blend_attachments[i];
    const BlendTarget& t = k.blend[i];
    a = {};
    a.blendEnable = k.color.blend_enable[i] ? VK_TRUE : VK_FALSE;
    a.srcColorBlendFactor = static_cast<VkBlendFactor>(vk_blend_factor(t.src_color));
    a.dstColorBlendFactor = static_cast<VkBlendFactor>(vk_blend_factor(t.dst_color));
    a.srcAlphaBlendFactor = static_cast<VkBlendFactor>(vk_blend_factor(t.src_alpha));
    a.dstAlphaBlendFactor = static_cast<VkBlendFactor>(vk_blend_factor(t.dst_alpha));
    a.colorBlendOp = static_cast<VkBlendOp>(vk_blend_op(t.color_equation));
    a.alphaBlendOp = static_cast<VkBlendOp>(vk_blend_op(t.alpha_equation));
    // Only the low four bits are kept, one per RGBA channel.
    a.colorWriteMask = k.channel_mask[i] & 0xf;
    // The emulated R11G11B10 target has no alpha: destination alpha reads as one.
    if ((k.ufloat_mask >> i & 1) && !ufloat_raw) {
      a.srcColorBlendFactor = ufloat_factor(a.srcColorBlendFactor);
      a.dstColorBlendFactor = ufloat_factor(a.dstColorBlendFactor);
      a.srcAlphaBlendFactor = ufloat_factor(a.srcAlphaBlendFactor);
      a.dstAlphaBlendFactor = ufloat_factor(a.dstAlphaBlendFactor);
    }
  }
  b->blend_state = {};
  b->blend_state.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  // The count equals the clamped color count, the same count given to the rendering info and to
  // the render pass lookup.
  b->blend_state.attachmentCount = color_count;
  b->blend_state.pAttachments = b->blend_attachments;

  b->dynamic = {};
  b->dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  // With the 7-entry list, culling, depth and stencil come only from the static state filled
  // above.
  b->dynamic.dynamicStateCount = gpl_dynamic_state() ? 15 : 7;
  b->dynamic.pDynamicStates = kDynamic;

  b->rendering = {};
  b->rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
  b->rendering.colorAttachmentCount = color_count;
  // The key's color formats are reinterpreted in place as VkFormat values, so they are stored as
  // Vulkan format numbers.
  b->rendering.pColorAttachmentFormats = reinterpret_cast<const VkFormat*>(k.color_formats);
  // S8_UINT fills only the stencil slot, and D32_SFLOAT_S8_UINT fills both. Any other format fills
  // only the depth slot. Example: S8_UINT gives depth UNDEFINED and stencil S8_UINT.
  b->rendering.depthAttachmentFormat =
      k.depth_format == VK_FORMAT_S8_UINT ? VK_FORMAT_UNDEFINED : static_cast<VkFormat>(k.depth_format);
  b->rendering.stencilAttachmentFormat =
      k.depth_format == VK_FORMAT_S8_UINT || k.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT
          ? static_cast<VkFormat>(k.depth_format)
          : VK_FORMAT_UNDEFINED;

  b->info = {};
  b->info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  b->info.stageCount = stage_count;
  b->info.pStages = b->stages;
  b->info.pVertexInputState = &b->vertex_input;
  b->info.pInputAssemblyState = &b->input_assembly;
  b->info.pViewportState = &b->viewport;
  b->info.pRasterizationState = &b->raster;
  b->info.pMultisampleState = &b->multisample;
  b->info.pDepthStencilState = &b->depth_stencil_state;
  b->info.pColorBlendState = &b->blend_state;
  b->info.pDynamicState = &b->dynamic;
  b->info.layout = layout.pipeline_layout;
  // Exactly one path is used: either a compatible render pass is looked up from the same formats,
  // or dynamic rendering info is chained through pNext.
  if (render_pass_objects()) {
    b->info.renderPass = compatible_render_pass(color_count, k.color_formats, k.depth_format);
  } else {
    b->info.pNext = &b->rendering;
  }
  return b;
}

}  // namespace nx::nvn
