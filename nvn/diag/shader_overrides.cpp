// NX_SWAP_FS and NX_SKIP_FS: the only diagnostics that change what is drawn, to find the
// fragment shader behind a visual fault.
#include <string>
#include <vector>

#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "platform/os/plat.h"

namespace nx::nvn::replay {

bool debug_shader_overrides(const std::vector<const ShaderInfo*>*& stages, const ShaderInfo*& fs,
                            std::vector<const ShaderInfo*>& scratch) {
  static const std::string swap = plat::env("NX_SWAP_FS").value_or("");
  static const std::string skip = plat::env("NX_SKIP_FS").value_or("");
  if (!fs) return true;
  if (swap.size() > 17 && fs->key == std::string_view(swap).substr(0, 16)) {
    if (const ShaderInfo* to = shader_by_hash(swap.substr(17))) {
      const ShaderInfo* from = fs;
      if (stages != &scratch) scratch = *stages;
      for (const ShaderInfo*& s : scratch)
        if (s == from) s = to;
      stages = &scratch;
      fs = to;
    }
  }
  if (skip.empty()) return true;
  return skip.find(fs->key) == std::string::npos;
}

}  // namespace nx::nvn::replay
