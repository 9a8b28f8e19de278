// Runs one pass and checks the two outcomes that matter: a changed module spirv-val
// accepts, or the words left exactly as they were.
#pragma once
#include <gtest/gtest.h>

#include <functional>

#include "tests/spirv/spirv_test_util.h"

namespace nx::test {

using Pass = std::function<bool(const std::vector<u32>&, std::vector<u32>&)>;

// Runs `pass`; expects a change validated by spirv-val and returns the disassembly.
inline std::string expect_changed(const Pass& pass, const std::vector<u32>& in, std::vector<u32>* out_words = nullptr) {
  std::vector<u32> out;
  bool changed = pass(in, out);
  EXPECT_TRUE(changed) << "pass declined";
  if (!changed) return "";
  EXPECT_NE(out, in);
  EXPECT_EQ(validate(out), "");
  if (out_words) *out_words = out;
  return disassemble(out);
}

inline void expect_unchanged(const Pass& pass, const std::vector<u32>& in) {
  std::vector<u32> out;
  EXPECT_FALSE(pass(in, out)) << "pass changed a module it should leave alone:\n" << disassemble(out);
}

}  // namespace nx::test
