#include "nvn/replay/nvn_draw_key.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "game/guest_shaders.h"
#include "nvn/device/nvn_renderpass.h"
#include "nvn/front/nvn_program.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_ultrawide_draw.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/nvn_image_views.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_module.h"
#include "platform/os/plat.h"

namespace nx::nvn {

namespace {

// The NVN format of R11G11B10 float targets, emulated by a format with alpha.
constexpr u32 kNvnR11G11B10 = 63;

// NX_FREE_FS: a fragment shader key, one separator, then letters: d frees the shader's
// pipelines of the depth test, c of culling.
void free_fs(PipelineKey& key, const ShaderInfo* fs) {
  static const std::string value = plat::env("NX_FREE_FS").value_or("");
  if (!fs || value.size() < 18 || value.compare(0, 16, fs->key) != 0) return;
  const std::string letters = value.substr(17);
  if (letters.find('d') != std::string::npos) key.depth_stencil.depth_test = 0;
  if (letters.find('c') != std::string::npos) key.polygon.cull_face = 0;
}

}  // namespace

void build_draw_key(PipelineKey& key, const ShaderInfo* vs, const ShaderInfo* fs, u32 mode, const Targets& targets) {
  const replay::State& s = replay::g_state;
  std::memset(static_cast<void*>(&key), 0, sizeof key);
  key.vs = vs;
  key.fs = fs;
  uw_key_rules(key);
  key.topology = mode;
  key.attrib_count = u32(std::min<size_t>(s.attribs.size(), 16));
  key.stream_count = u32(std::min<size_t>(s.streams.size(), 16));
  std::copy_n(s.attribs.begin(), key.attrib_count, key.attribs);
  std::copy_n(s.streams.begin(), key.stream_count, key.streams);
  // Entries of targets beyond the colour count are copied too: the key describes the
  // state as bound, and the pipeline cache decides what of it matters.
  std::memcpy(key.blend, s.blend, sizeof key.blend);
  key.color = s.color;
  std::memcpy(key.channel_mask, s.channel_mask, sizeof key.channel_mask);
  key.depth_stencil = s.depth_stencil;
  key.polygon = s.polygon;
  free_fs(key, fs);

  key.color_count = std::min(targets.color_count, 8u);
  key.depth_clamp = s.depth_clamp;
  key.alpha_to_coverage = s.alpha_to_coverage;
  if (fs && shadow_coord_debug_on() && fs->key == game::kShadowedFs) {
    std::memset(key.color.blend_enable, 0, sizeof key.color.blend_enable);
    std::memset(key.channel_mask, 0x0F, sizeof key.channel_mask);
    key.alpha_to_coverage = 0;
  }

  GpuImage* const* images = pass_images();
  for (u32 i = 0; i < key.color_count; ++i) {
    const u32 view = targets.view_format(i);
    if (const GpuImage* g = images[i]) {
      key.color_formats[i] = u32(view_format(*g, view));
      if (g->nvn_format == kNvnR11G11B10 || view == kNvnR11G11B10) key.ufloat_mask |= 1u << i;
    } else {
      key.color_formats[i] = u32(unused_slot_format());
    }
  }
  if (targets.depth && images[8] && images[8]->aspect != VK_IMAGE_ASPECT_COLOR_BIT)
    key.depth_format = u32(images[8]->format);
  if (pass_placeholder_color()) {
    key.color_count = 1;
    std::memset(key.color_formats, 0, sizeof key.color_formats);
    key.color_formats[0] = VK_FORMAT_R8_UNORM;
  }
}

}  // namespace nx::nvn
