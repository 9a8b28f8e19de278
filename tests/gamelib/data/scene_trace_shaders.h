// The trace scene's stages in the data folder: their SPIR-V, keys and the storage record
// of its compute stage.
#pragma once
#include <string>

#include "tests/gamelib/data/scene_trace_data.h"

namespace nx::test {

std::string scene_trace_key(scene_trace::Shader shader);
// Writes "<dir>/spirv/<key>.spv" for every stage and adds the compute stage's row to
// "results.tsv" (written before by the full scene).
void write_scene_trace_spirv(const std::string& dir);

}  // namespace nx::test
