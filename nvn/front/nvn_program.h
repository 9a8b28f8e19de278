// One loaded shader stage of a guest program, shared by the front end and the back end.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "nvn/resources/spirv_reflect.h"
#include "runtime/types.h"

namespace nx::nvn {

// A number no other ShaderInfo of this process ever had; caches keyed by it cannot hand a
// new shader the results of a freed one that lived at the same address.
u64 next_shader_uid();

struct ShaderInfo {
  std::string key;  // 16 lower-case hex digits
  ShaderStage stage = kStageOther;
  std::vector<u32> spirv;
  ShaderReflection reflection;
  bool control_valid = false;
  u32 control_6f8 = 0;
  u32 const_size = 0;
  u32 const_offset = 0;
  u32 code_size = 0;
  u32 control_708 = 0;
  u32 nvn_local_size[3] = {0, 0, 0};
  u32 shared_memory_size = 0;
  std::vector<u8> const_data;
  u32 local_size[3] = {1, 1, 1};
  u8 masks_valid = 0;
  u64 dynamic_uniform_mask = 0;
  u64 written_storage_mask = 0;
  std::atomic<u32> int_texture_generation{0};
  u8 ui_mark = 0;
  u8 scaled_state = 0;
  const u64 uid = next_shader_uid();

  ShaderInfo() = default;
  ShaderInfo(const ShaderInfo&) = delete;
  ShaderInfo& operator=(const ShaderInfo&) = delete;
};

// The control-section words a stage is described by.
struct ControlWords {
  bool valid = false;  // the magic matched
  u32 control_6f8 = 0, const_size = 0, const_offset = 0, code_size = 0, control_708 = 0;
  u32 nvn_local_size[3] = {0, 0, 0};
  u32 shared_memory_size = 0;
};
ControlWords read_control(u64 control);

// The largest translated stage ("spirv/<key>.spv") read: a stage's SPIR-V is some KiB,
// and the largest ever seen far under this.
constexpr u64 kMaxSpirvBytes = 64ull << 20;

// The program's stages at address as this thread resolves it, or null.
const std::vector<const ShaderInfo*>* program_shaders(u64 program);
// The cached stage of code (a host address) and its control section; null when it has
// no usable SPIR-V. Loads on first use.
const ShaderInfo* shader_for(u64 code, u64 control);
// The cached stage of a key; never loads.
const ShaderInfo* shader_by_hash(const std::string& key);
bool make_shader_info(u64 code, u64 control, std::vector<u32> words, const std::string* record, ShaderInfo& out,
                      std::string* error);

const char* stage_name(u32 stage);
const char* source_name(u32 source);

}  // namespace nx::nvn
