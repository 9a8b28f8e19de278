// Recorded NVN commands: fixed-size records in lists that submits hand to the back end.
#pragma once
#include <memory>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

// One recorded command of 128 bytes.
struct Cmd {
  u8 op = 0;
  u32 count = 0;
  u32 mask = 0;
  u64 args[9] = {};
  float f[4] = {};
  s32 i[4] = {};
  u32 payload = ~0u;  // index into the list's payloads; none when out of range
};
static_assert(sizeof(Cmd) == 128);

inline constexpr u8 kOpCallCommands = 5;
inline constexpr u8 kOpDispatch = 30;

// One recorded command list, shared by reference count.
struct CmdList {
  std::vector<Cmd> commands;
  std::vector<std::vector<u8>> payloads;
  u64 handle = 0;
  u64 epoch = 0;  // recording epoch, stamped when recording ended
  // The submission ring's planner cache: the command count it was built for, the
  // list's own dispatches and the handles of the lists it calls.
  s64 scanned_count = -1;
  u32 dispatch_count = 0;
  std::vector<u64> called_handles;
};

// The recorded list of a command handle; empty when the table holds none.
std::shared_ptr<CmdList> command_list(u64 handle);

}  // namespace nx::nvn
