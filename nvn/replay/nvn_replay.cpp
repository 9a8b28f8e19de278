#include "nvn/replay/nvn_replay.h"

#include <atomic>
#include <unordered_map>

#include "nvn/front/nvn_copy.h"
#include "platform/plat.h"
#include "runtime/log.h"

namespace nx::nvn {

namespace {

using ull = unsigned long long;

// Only the submit job replays, under the GPU lock.
std::unordered_map<u64, std::shared_ptr<CmdList>> g_called;
u64 g_submit_start = 0;
std::atomic<u64> g_unknown_calls{0};

bool call_table_on() {
  static const bool on = !plat::env("NX_CALL_TABLE").value_or("").starts_with('0');
  return on;
}

// Render targets as the list set them; passes over them are not recorded yet.
void set_targets(Targets& targets, const Cmd& cmd) {
  targets.color_count = cmd.n < 8 ? cmd.n : 8;
  for (u32 k = 0; k < 8; ++k) targets.colors[k] = k < targets.color_count ? cmd.a[k] : 0;
  targets.depth = cmd.a[8];
}

}  // namespace

void submit_lists_reset() {
  g_called.clear();
  g_submit_start = plat::monotonic_ns();
}

u64 submit_start_ns() { return g_submit_start; }

std::shared_ptr<CmdList> submit_command_list(u64 handle) {
  if (!call_table_on()) return command_list(handle);
  auto it = g_called.find(handle);
  if (it != g_called.end()) return it->second;
  std::shared_ptr<CmdList> list = command_list(handle);
  if (list) g_called.emplace(handle, list);
  return list;
}

void replay_list(VkCommandBuffer cb, Targets& targets, const CmdList& list, int depth) {
  if (skin_lists_on()) skin_list_replayed(list, depth);
  for (const Cmd& cmd : list.commands) {
    switch (cmd.op) {
      case Cmd::SetRenderTargets:
        set_targets(targets, cmd);
        break;
      case Cmd::ClearColor:
      case Cmd::ClearDepthStencil:
        break;  // clears are not recorded yet
      case Cmd::CallCommands: {
        if (depth > 7) break;
        if (std::shared_ptr<CmdList> called = submit_command_list(cmd.a[0])) {
          replay_list(cb, targets, *called, depth + 1);
          break;
        }
        const u64 n = g_unknown_calls.fetch_add(1) + 1;
        if (n <= 20 || n % 1000 == 0)
          log("nvn: called handle %llx is unknown (%llu calls of unknown handles): %s", (ull)cmd.a[0], (ull)n,
              explain_handle(cmd.a[0]).c_str());
        break;
      }
      case Cmd::CopyTextureToTexture:
        replay_copy(cb, cmd, list);
        break;
      default:
        draw_command(cb, cmd, list, targets);
    }
  }
}

}  // namespace nx::nvn
