// libFuzzer target: reflection and the resource-record readers on arbitrary bytes.
#include <cstring>
#include <string>
#include <vector>

#include "nvn/resources/shader_resources.h"
#include "nvn/resources/spirv_reflect.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::vector<nx::u32> words(size / 4);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
  nx::nvn::ShaderReflection r;
  std::string err;
  if (nx::nvn::reflect_spirv(words.data(), words.size(), r, &err)) {
    std::string text = nx::nvn::describe_like_harness(r);
    std::vector<nx::nvn::HarnessResource> recs;
    nx::nvn::parse_harness_resources(text, recs);
    nx::nvn::apply_harness(r, recs);
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<nx::nvn::HarnessResource> recs;
  if (nx::nvn::parse_harness_resources(text, recs)) nx::nvn::apply_harness(r, recs);
  std::unordered_map<std::string, std::string> table;
  nx::nvn::parse_results_tsv(text, table);
  return 0;
}
