// Helpers for the SPIR-V tests: fixtures built from tests/spirv/glsl and tests/spirv/asm,
// validation with spirv-val and disassembly for comparing what a pass changed.
#pragma once
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::test {

// Words of fixture `name` (file name without ".spv"); fails the test when missing.
std::vector<u32> fixture(const std::string& name);
std::vector<std::string> fixture_names();

// spirv-val with the Vulkan 1.3 target; returns "" when valid, else its message.
std::string validate(const std::vector<u32>& words);
// spirv-dis text without the header comment.
std::string disassemble(const std::vector<u32>& words);

// Counts occurrences of `needle` in `text`.
int count_of(const std::string& text, const std::string& needle);

}  // namespace nx::test
