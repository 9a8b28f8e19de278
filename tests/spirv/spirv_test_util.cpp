#include "tests/spirv/spirv_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "tests/support/child.h"

namespace nx::test {
namespace {

std::string write_temp(const std::vector<u32>& words) {
  static std::atomic<int> n{0};
  static TempDir dir;
  std::string path = dir / ("m" + std::to_string(n++) + ".spv");
  write_file(path, std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4));
  return path;
}

}  // namespace

std::vector<u32> fixture(const std::string& name) {
  std::string bytes = read_file(std::string(NX_SPIRV_FIXTURES) + "/" + name + ".spv");
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
  std::vector<u32> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(NX_SPIRV_FIXTURES)) {
    std::string n = e.path().filename().string();
    if (n.size() > 4 && n.substr(n.size() - 4) == ".spv") names.push_back(n.substr(0, n.size() - 4));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string validate(const std::vector<u32>& words) {
  std::string path = write_temp(words);
  ChildResult r = run_child(NX_SPIRV_VAL, {"--target-env", "vulkan1.3", path});
  if (r.code == 0) return "";
  return r.out + r.err + (r.out.empty() && r.err.empty() ? "spirv-val failed" : "");
}

std::string disassemble(const std::vector<u32>& words) {
  std::string path = write_temp(words);
  ChildResult r = run_child(NX_SPIRV_DIS, {"--no-header", "--no-color", path});
  return r.code == 0 ? r.out : "spirv-dis failed: " + r.err;
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace nx::test
