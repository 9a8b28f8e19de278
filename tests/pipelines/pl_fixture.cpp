#include "tests/pipelines/pl_fixture.h"

#include <mutex>

#include "nvn/device/nvn_vk.h"
#include "tests/support/end_at_once.h"

namespace nx::test {
// The program ends at once after its results: the pipeline files are saved first, as
// the program does.
void before_end_at_once() { nvn::flush_pipeline_cache(); }

void device_up() {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  ASSERT_TRUE(nvn::init()) << run_log();
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::unique_ptr<nvn::ShaderInfo> shader(const std::string& key, const u32* words, u64 bytes) {
  auto s = std::make_unique<nvn::ShaderInfo>();
  s->key = key;
  s->spirv.assign(words, words + bytes / 4);
  std::string error;
  EXPECT_TRUE(nvn::reflect_spirv(s->spirv.data(), s->spirv.size(), s->reflection, &error)) << error;
  s->stage = s->reflection.stage;
  return s;
}

std::unique_ptr<nvn::ShaderInfo> reflected(nvn::ShaderStage stage, std::vector<nvn::DescriptorBinding> bindings) {
  auto s = std::make_unique<nvn::ShaderInfo>();
  s->key = "00000000000000aa";
  s->stage = stage;
  s->reflection.stage = stage;
  s->reflection.bindings = std::move(bindings);
  return s;
}

nvn::DescriptorBinding binding(u32 set, u32 binding, u32 type, u32 count) {
  nvn::DescriptorBinding b;
  b.set = set;
  b.binding = binding;
  b.type = type;
  b.count = count;
  return b;
}

}  // namespace nx::test
