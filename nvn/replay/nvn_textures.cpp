#include "nvn/replay/nvn_textures.h"

#include "nvn/front/nvn_program.h"

namespace nx::nvn::replay {

TextureList g_textures;

// Handles are not resolved yet: every sampled binding of every stage is listed with
// handle 0, so the set builder binds the placeholder of its shape.
u32 gather_textures(const std::vector<const ShaderInfo*>& stages) {
  g_textures.stages.clear();
  g_textures.bindings.clear();
  g_textures.handles.clear();
  g_textures.resolved.clear();
  for (const ShaderInfo* s : stages)
    for (const DescriptorBinding& b : s->reflection.bindings) {
      if (b.set != 2) continue;
      g_textures.stages.push_back(s);
      g_textures.bindings.push_back(&b);
      g_textures.handles.push_back(0);
      g_textures.resolved.push_back({});
    }
  return 0;
}

}  // namespace nx::nvn::replay
