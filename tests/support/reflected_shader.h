// Guest shaders for the device test fixtures: SPIR-V built with the tests, reflected.
// Header only: the support library links nothing of the runtime.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nvn/front/nvn_program.h"
#include "nvn/resources/spirv_reflect.h"
#include "runtime/types.h"

namespace nx::test {

// A shader with `key` and the reflection of `words` (`bytes` long).
inline std::unique_ptr<nvn::ShaderInfo> shader(const std::string& key, const u32* words, u64 bytes) {
  auto s = std::make_unique<nvn::ShaderInfo>();
  s->key = key;
  s->spirv.assign(words, words + bytes / 4);
  std::string error;
  EXPECT_TRUE(nvn::reflect_spirv(s->spirv.data(), s->spirv.size(), s->reflection, &error)) << error;
  s->stage = s->reflection.stage;
  return s;
}

}  // namespace nx::test
