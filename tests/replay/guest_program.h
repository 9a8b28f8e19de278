// Guest programs for replay tests: SPIR-V compiled from tests/replay/glsl at build time
// (k_<file>_<ext>, e.g. k_null_draw_vert), installed in the game's data folder under the
// key of stage code bytes placed in a guest memory pool, and bound to an NVN program.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>

#include "runtime/types.h"

namespace nx::test {

struct Spirv {
  const u32* words;
  size_t bytes;
  // Constant data (c[1]) the stage's code block carries.
  std::string constants = {};
};
#define NX_SPIRV(name) ::nx::test::Spirv{name, sizeof(name)}

// An initialized NVN program (a guest address) whose stages are these modules, in order.
// Loads the synthetic game once; the run's log stays where it was.
u64 guest_program(std::initializer_list<Spirv> stages);
// Sets an initialized program's stages anew, as the guest does when it swaps shaders.
void set_stages(u64 program, std::initializer_list<Spirv> stages);
// The program of the null draw: its draws open passes and touch no texel.
u64 null_program();

}  // namespace nx::test
