// The translator's resource records ("results.tsv"): which guest constant buffer, storage
// buffer, texture or image each descriptor binding of a translated shader stands for.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nvn/resources/spirv_reflect.h"
#include "runtime/types.h"

namespace nx::nvn {

enum : u8 { kResConstantBuffer = 0, kResStorageBuffer = 1, kResTexture = 2, kResImage = 3 };

struct HarnessResource {
  u8 kind = 0;
  s32 set = 0;
  s32 binding = 0;
  s32 index = -1;
  s32 offset = -1;
  s32 count = 1;
  std::string type_text;
};

// Adds key -> resource text per accepted data line; returns how many were accepted.
u64 parse_results_tsv(std::string_view text, std::unordered_map<std::string, std::string>& out);

// False as soon as one record does not match the grammar (earlier records stay in out).
bool parse_harness_resources(std::string_view text, std::vector<HarnessResource>& out);

// True when every record found a binding of its kind and applied.
bool apply_harness(ShaderReflection& reflection, const std::vector<HarnessResource>& records);

// The bindings in record notation (a diagnostic aid).
std::string describe_like_harness(const ShaderReflection& reflection);

}  // namespace nx::nvn
