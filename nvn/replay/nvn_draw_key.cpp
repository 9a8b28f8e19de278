#include "nvn/replay/nvn_draw_key.h"

#include <cstring>

#include "nvn/resources/nvn_pipeline.h"

namespace nx::nvn {

// Least form until the key table lands: the stages and primitive only.
void build_draw_key(PipelineKey& key, const ShaderInfo* vs, const ShaderInfo* fs, u32 mode, const Targets&) {
  std::memset(&key, 0, sizeof key);
  key.vs = vs;
  key.fs = fs;
  key.topology = mode;
}

}  // namespace nx::nvn
