/*
 * Replays recorded command lists into a Vulkan command buffer, taking each list's commands in
 * order. Target changes, clears, nested calls, copies and dispatches go to their own handlers, and
 * every other command goes to draw_command. The Targets passed in are carried from list to list
 * and changed in place. Per-submission state (the called-list table, the command count and the cut
 * flag) lives in file-scope globals that submit_lists_reset clears, so it must run before a
 * submission's first replay_list.
 */
#include "nvn/replay/nvn_replay.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>

#include "nvn/device/nvn_frames.h"
#include "nvn/front/nvn_copy.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_clears.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn {

namespace {

using ull = unsigned long long;

// Only the submit job replays, under the GPU lock: nothing here is synchronised.
std::unordered_map<u64, std::shared_ptr<CmdList>> g_called;
u64 g_unknown_calls = 0;
u64 g_trace_lines = 0;
u64 g_replayed = 0;       // commands of this submission so far
bool g_cut = false;       // this submission ran past kMaxReplayedCommands
u64 g_cut_submissions = 0;
// Calls skipped for nesting too deep, counted only to throttle their log line.
u64 g_deep_calls = 0;

// First 20, then every 1000th.
bool worth_a_line(u64 n) { return n <= 20 || n % 1000 == 0; }

bool call_table_on() {
  // An unset variable reads as "", so the table is on by default.
  static const bool on = !plat::env("NX_CALL_TABLE").value_or("").starts_with('0');
  return on;
}

bool targets_break() {
  // Presence alone turns it on, even with an empty value.
  static const bool on = plat::env("NX_TARGETS_BREAK").has_value();
  return on;
}

const std::optional<u64>& trace_from() {
  static const std::optional<u64> from = []() -> std::optional<u64> {
    std::optional<std::string> v = plat::env("NX_TRACE_CMDS");
    if (!v) return std::nullopt;
    // A value that is not a number converts to 0, so tracing starts at the first draw.
    return std::strtoull(v->c_str(), nullptr, 10);
  }();
  return from;
}

void trace(const Cmd& c, int depth) {
  const std::optional<u64>& from = trace_from();
  const u64 draws = replay::g_stats[replay::kStatPerformed];
  // At most 20000 lines in the whole run: the counter is never reset.
  if (!from || draws < *from || g_trace_lines >= 20000) return;
  ++g_trace_lines;
  log("cmd after draw %llu: op %u n %u mask %x a0 %llx a1 %llx i %d %d %d %d f %g %g %g %g depth %d", (ull)draws,
      unsigned(c.op), c.n, c.mask, (ull)c.a[0], (ull)c.a[1], c.i[0], c.i[1], c.i[2], c.i[3], c.f[0], c.f[1], c.f[2],
      c.f[3], depth);
}

void set_targets(Targets& targets, const Cmd& cmd, const CmdList& list) {
  // More than 8 colours are cut to 8; for example n = 10 fills slots 0-7, and n = 3 leaves slots
  // 3-7 at 0.
  targets.color_count = cmd.n < 8 ? cmd.n : 8;
  for (u32 k = 0; k < 8; ++k) targets.colors[k] = k < targets.color_count ? cmd.a[k] : 0;
  targets.depth = cmd.a[8];
  std::memset(targets.views, 0, sizeof targets.views);
  // A missing payload or one of another size leaves the views all zero: level 0, layer 0 and the
  // texture's own format for every attachment.
  if (cmd.payload < list.payloads.size() && list.payloads[cmd.payload].size() == kTargetViewBytes)
    std::memcpy(targets.views, list.payloads[cmd.payload].data(), kTargetViewBytes);
}

void call_list(VkCommandBuffer cb, Targets& targets, const Cmd& cmd, int depth) {
  // An unknown handle only logs (throttled), and the call replays nothing.
  if (std::shared_ptr<CmdList> called = submit_command_list(cmd.a[0])) {
    replay_list(cb, targets, *called, depth + 1);
    return;
  }
  const u64 n = ++g_unknown_calls;
  if (worth_a_line(n))
    log("nvn: called handle %llx is unknown (%llu calls of unknown handles): %s", (ull)cmd.a[0], (ull)n,
        explain_handle(cmd.a[0]).c_str());
}

}  // namespace

void submit_lists_reset() {
  g_called.clear();
  g_replayed = 0;
  g_cut = false;
}

std::shared_ptr<CmdList> submit_command_list(u64 handle) {
  if (!call_table_on()) return command_list(handle);
  auto it = g_called.find(handle);
  if (it != g_called.end()) return it->second;
  std::shared_ptr<CmdList> list = command_list(handle);
  // A null list is not stored, so a later call with that handle looks it up again.
  if (list) g_called.emplace(handle, list);
  return list;
}

void replay_list(VkCommandBuffer cb, Targets& targets, const CmdList& list, int depth) {
  if (skin_lists_on()) skin_list_replayed(list, depth);
  // Asked once a list: neither changes while a submission is replayed.
  const bool chunking = frame_chunking();
  const bool tracing = trace_from().has_value();
  for (const Cmd& cmd : list.commands) {
    // The count spans nested lists, so the cap covers the whole submission. Past it, every
    // remaining command at every depth returns at once, with one log line per submission.
    if (++g_replayed > kMaxReplayedCommands) {
      if (!g_cut) {
        g_cut = true;
        if (worth_a_line(++g_cut_submissions))
          log("nvn: a submission replays more than %llu commands: the rest of it is skipped (%llu such submissions)",
              (ull)kMaxReplayedCommands, (ull)g_cut_submissions);
      }
      return;
    }
    // The ring may close the part being recorded and hand over the next one's buffer.
    if (chunking) cb = frame_chunk(cb, replay::g_stats[replay::kStatPerformed], pass_open());
    if (tracing) trace(cmd, depth);
    switch (cmd.op) {
      case Cmd::SetRenderTargets:
        if (targets_break()) draw_end_rendering(cb, kEndTargets);
        set_targets(targets, cmd, list);
        break;
      case Cmd::ClearColor:
      case Cmd::ClearDepthStencil:
        draw_clear(cb, targets, cmd);
        break;
      case Cmd::CallCommands:
        // With the top list at depth 0, lists at depth 0-7 may still call, so depth 8 is the
        // deepest replayed.
        if (depth > 7) {
          if (worth_a_line(++g_deep_calls))
            log("nvn: a list at depth %d calls another: calls nest at most 8 deep, so it is skipped (%llu such calls)",
                depth, (ull)g_deep_calls);
          break;
        }
        call_list(cb, targets, cmd, depth);
        // The nested replay got cb by value, and any buffer it switched to is not seen here, so
        // frame_cb is asked which one to go on with.
        cb = frame_cb(cb);
        break;
      case Cmd::CopyTextureToTexture:
        // Pending clears land before the copy reads or writes their images.
        draw_end_rendering(cb, kEndCopy);
        if (gpu_profile_on()) gpu_profile_mark(cb, "texture copies");
        replay_copy(cb, cmd, list);
        if (gpu_profile_on()) gpu_profile_mark(cb, "outside passes (clears, uploads, copies)");
        break;
      case Cmd::Dispatch:
        draw_command(cb, cmd, list, targets);
        cb = frame_after_dispatch(cb);
        break;
      default:
        draw_command(cb, cmd, list, targets);
    }
  }
}

}  // namespace nx::nvn
