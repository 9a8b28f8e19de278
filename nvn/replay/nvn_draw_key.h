// The pipeline key of a draw, filled from the replay state and the open pass.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

struct PipelineKey;
struct ShaderInfo;
struct Targets;

// Zeroes `key` and fills it for a draw of NVN primitive `mode` with these stages into
// `targets` (the command's targets), whose pass is open.
void build_draw_key(PipelineKey& key, const ShaderInfo* vs, const ShaderInfo* fs, u32 mode, const Targets& targets);

}  // namespace nx::nvn
