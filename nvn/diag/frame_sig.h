// The frame signature (NX_FRAME_SIG): one line per presented frame with its draw count,
// the order of its fragment shaders, small full-screen draws, the constant buffers it
// bound (all-zero ones and ones rewritten before the present), watched shaders' details
// and the per-shader counts that changed since the frame before.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {
struct Targets;
struct ShaderInfo;
struct DescriptorBinding;
}  // namespace nx::nvn

namespace nx::nvn::replay {

constexpr u32 kFnvStart = 0x811c9dc5;
// FNV-1a (32 bits) continued over `count` bytes.
u32 fnv(u32 hash, const void* data, u64 count);

struct FrameSig {
  // A constant buffer at its first use in the frame. Kept by guest address (the key of
  // `blocks`), not by host pointer: its pool may be gone by the flush.
  struct Block {
    u64 length = 0;  // bytes hashed
    u32 hash = 0;
    std::string text;
  };
  u32 draws = 0;
  u32 order = kFnvStart;
  std::string small_draws;
  std::map<std::string, s32> counts;
  std::map<u64, Block> blocks;
  u32 zero_count = 0;
  std::string zero_list;
  std::set<std::string> watched;
  std::string watch_text;
};

extern FrameSig g_sig;
extern std::map<std::string, s32> g_sig_last;

bool frame_sig_on();
// One recorded draw: element count, max(instances, 1), the fragment stage (or null) and
// the draw's texture bindings with their stages and handles (parallel lists).
void frame_sig_draw(const Targets& targets, bool indexed, u32 count, u32 instances, const ShaderInfo* fs,
                    const std::vector<const ShaderInfo*>& stages, const std::vector<const DescriptorBinding*>& bindings,
                    const std::vector<u64>& handles);
// One compute dispatch counted under "C" and the first 6 characters of its key.
void frame_sig_dispatch(const ShaderInfo* cs);

}  // namespace nx::nvn::replay
