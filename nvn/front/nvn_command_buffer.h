// The host object of a guest command buffer and its simulated command-memory accounting.
#pragma once
#include <cstring>
#include <memory>
#include <mutex>

#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_object.h"
#include "runtime/cpu.h"

namespace nx::nvn {

class CommandBuffer : public Object {
 public:
  std::mutex lock;
  std::shared_ptr<CmdList> list = std::make_shared<CmdList>();
  u64 command_size = 0;
  u64 control_size = 0;
  u64 command_used = 0;
  u64 control_used = 0;
  u64 command_base = 0;
  u64 command_pool = 0;
};

// Each command costs 16 bytes of command memory and 4 of control memory; the last 64
// bytes of either are never reported as used.
constexpr u64 kCommandCost = 16, kControlCost = 4;
inline u64 memory_limit(u64 size) { return size > 64 ? size - 64 : 0; }
inline u64 memory_used(u64 size, u64 used, u64 commands, u64 cost) {
  u64 limit = memory_limit(size);
  if (used >= limit) return limit;
  // Saturating: a huge list never wraps the sum.
  u64 more = commands > (limit - used) / cost ? limit - used : commands * cost;
  return used + more < limit ? used + more : limit;
}

// The low lane of float register v<k>.
inline float float_arg(const CPU& cpu, int k) {
  float value;
  std::memcpy(&value, &cpu.v[k], sizeof value);
  return value;
}

// The program has a vertex stage reading a uniform block as storage; its key, or null.
const char* skinned_program_key(u64 program);

// The skinned-list trace of a handle passed to CallCommands.
void trace_called_handle(u64 handle, u64 command_buffer);

}  // namespace nx::nvn
