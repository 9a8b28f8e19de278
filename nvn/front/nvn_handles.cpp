// The command handle table: a handle stays live while the command memory its list was
// recorded into is not recorded over, its pool not finalised, and the safety net has not
// aged it out. Dropped handles are remembered well enough to say why they are gone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_command_buffer.h"
#include "nvn/front/nvn_command_memory.h"
#include "nvn/front/nvn_program.h"
#include "platform/os/plat.h"
#include "runtime/loader.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

// Value of Dropped::by for lists dropped with their memory pool. 0 means aged out by the safety
// net, and any other value is the handle of the overlapping list that displaced it.
constexpr u64 kByPool = ~0ull;
// Power of two, so a handle's ring slot is handle & (kRingSize - 1). Handles 0x80000 apart share a
// slot, and the later drop overwrites the earlier.
constexpr u64 kRingSize = 0x80000;
// When the aged-list map reaches this size it is cleared before the next insert, so older
// explanations are lost all at once.
constexpr size_t kAgedListsMax = 100001;

// clock is the stamp of this entry's current place in g_handle_order; queue items with another
// stamp are stale. last_use is g_handle_clock at the latest lookup, or 0 if never looked up.
// start/end is the recorded command-memory range, and calls counts the lookups.
struct HandleEntry {
  std::shared_ptr<CmdList> list;
  u64 clock = 0;
  u64 last_use = 0;
  u64 start = 0, end = 0;
  u64 pool = 0;
  u64 command_buffer = 0;
  double recorded_at = 0;
  u64 calls = 0;
};

// Keyed by start in g_regions. Regions never overlap, because each registration first drops
// whatever its range overlaps.
struct Region {
  u64 end = 0;
  u64 handle = 0;
};

struct Dropped {
  u64 handle = 0;
  u64 by = 0;
  u64 start = 0, end = 0, pool = 0, command_buffer = 0, calls = 0;
  u64 detail[4] = {};
  float recorded_at = 0, dropped_at = 0;
};

// Guards every map, queue and plain counter below. The atomics are updated without it.
std::mutex g_handles_lock;
std::atomic<u64> g_next_handle{1};
// A single timeline advanced by each registration, each lookup (hit or miss) and each requeue.
// clock and last_use compare against it.
u64 g_handle_clock = 0;
std::map<u64, HandleEntry> g_handles;
std::map<u64, Region> g_regions;
std::deque<std::pair<u64, u64>> g_handle_order;
std::map<u64, Dropped> g_aged_lists;
std::vector<Dropped> g_dropped;
u64 g_overlap_drops = 0, g_pool_drops = 0, g_aged = 0, g_aged_called = 0, g_cross_pool_drops = 0;
std::atomic<u64> g_skin_lists{0}, g_skin_calls{0}, g_skin_replays{0};

// Seconds since the first call, used only for the times shown by explain_handle.
double seconds_now() {
  static const auto first = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
}

// Parsed with base 0, so NX_KEEP_HANDLES accepts hex such as 0x1000. The default is 0x40000 live
// lists.
u64 keep_handles() {
  static const u64 limit = [] {
    std::optional<std::string> value = plat::env("NX_KEEP_HANDLES");
    return value ? std::strtoull(value->c_str(), nullptr, 0) : 0x40000ull;
  }();
  return limit;
}
// When set, the safety net measures the queue length instead of the live count, and compaction is
// disabled.
bool handles_old() {
  static const bool on = plat::env_flag("NX_HANDLES_OLD");
  return on;
}
// Pool drops are switched off only by a value starting with '0'.
bool pool_drop_off() {
  static const bool off = [] {
    std::optional<std::string> value = plat::env("NX_CMD_POOL_DROP");
    return value && !value->empty() && (*value)[0] == '0';
  }();
  return off;
}
bool drops_on() {
  static const bool on = plat::env_flag("NX_CMD_DROPS");
  return on;
}
bool lists_on() {
  static const bool on = plat::env_flag("NX_NVN_LISTS");
  return on;
}

// Callers hold g_handles_lock; the entry is erased by the caller.
void note_drop(u64 handle, const HandleEntry& entry, u64 by, const u64 (&detail)[4]) {
  // Classifies the drop by the meaning of by and bumps the matching counter.
  if (by == kByPool)
    ++g_pool_drops;
  else if (by != 0)
    ++g_overlap_drops;
  else {
    ++g_aged;
    if (entry.calls) ++g_aged_called;
  }
  Dropped d;
  d.handle = handle;
  d.by = by;
  d.start = entry.start;
  d.end = entry.end;
  d.pool = entry.pool;
  d.command_buffer = entry.command_buffer;
  d.calls = entry.calls;
  for (int k = 0; k < 4; ++k) d.detail[k] = detail[k];
  d.recorded_at = static_cast<float>(entry.recorded_at);
  d.dropped_at = static_cast<float>(seconds_now());
  // Aged drops are always remembered. Other drops are remembered only in the ring, and only with
  // NX_CMD_DROPS, which allocates the ring on its first use.
  if (by == 0) {
    if (g_aged_lists.size() >= kAgedListsMax) g_aged_lists.clear();
    g_aged_lists[handle] = d;
  }
  if (drops_on()) {
    if (g_dropped.empty()) g_dropped.resize(kRingSize);
    g_dropped[handle & (kRingSize - 1)] = d;
  }
}

// Counts commands whose op is either op or other.
size_t count_op(const CmdList& list, u8 op, u8 other = 0xFF) {
  size_t count = 0;
  for (const Cmd& c : list.commands) count += c.op == op || c.op == other;
  return count;
}

// Drops the live lists whose ranges overlap [start, end), recorded before handle.
void drop_overlapping(u64 handle, u64 start, u64 end, u64 pool, u64 command_buffer) {
  // Steps back one region, because the region starting just before start may still reach into the
  // range. Regions are disjoint, so no earlier one can. For example, with [0x100,0x200) and
  // [0x200,0x300), a new [0x180,0x220) starts at 0x100 and drops both.
  auto it = g_regions.lower_bound(start);
  if (it != g_regions.begin()) --it;
  const u64 detail[4] = {start, end, pool, command_buffer};
  while (it != g_regions.end() && it->first < end) {
    if (it->second.end <= start) {
      ++it;
      continue;
    }
    auto live = g_handles.find(it->second.handle);
    if (live != g_handles.end()) {
      // The counter rises only for cross-pool drops, and only the first 5 are logged.
      if (live->second.pool != pool && ++g_cross_pool_drops <= 5)
        log("nvn: list %llx (pool %llx) dropped by list %llx recorded in pool %llx",
            static_cast<unsigned long long>(live->first), static_cast<unsigned long long>(live->second.pool),
            static_cast<unsigned long long>(handle), static_cast<unsigned long long>(pool));
      note_drop(live->first, live->second, handle, detail);
      g_handles.erase(live);
    }
    // The region is erased even when its handle was already gone.
    it = g_regions.erase(it);
  }
}

// Ages out lists that were submitted and not since, while more than the limit are live.
void safety_net() {
  // rounds caps the work at the queue length on entry, so requeued entries cannot keep the loop
  // going.
  const u64 limit = keep_handles();
  auto measure = [] { return handles_old() ? g_handle_order.size() : g_handles.size(); };
  size_t rounds = g_handle_order.size();
  const u64 none[4] = {};
  while (measure() > limit && rounds-- > 0) {
    auto [h, c] = g_handle_order.front();
    g_handle_order.pop_front();
    auto live = g_handles.find(h);
    if (live == g_handles.end() || live->second.clock != c) continue;
    HandleEntry& e = live->second;
    // Drops only lists that were looked up at least once and not since this queue stamp. For
    // example, a list stamped 10 and last used at 8 is dropped, while one used at 12 is requeued
    // with a fresh stamp. Never-used lists are always requeued.
    if (e.last_use >= 1 && e.last_use <= c) {
      auto region = g_regions.find(e.start);
      // The region is erased only if it still belongs to this handle.
      if (region != g_regions.end() && region->second.handle == h) g_regions.erase(region);
      note_drop(h, e, 0, none);
      g_handles.erase(live);
    } else {
      e.clock = ++g_handle_clock;
      g_handle_order.emplace_back(h, e.clock);
    }
  }
}

void compact_order() {
  // Rebuilds the queue with only its current entries once stale ones push it past twice the live
  // count plus 4096.
  if (handles_old() || g_handle_order.size() <= 2 * g_handles.size() + 4096) return;
  std::deque<std::pair<u64, u64>> kept;
  for (const auto& [h, c] : g_handle_order) {
    auto live = g_handles.find(h);
    if (live != g_handles.end() && live->second.clock == c) kept.emplace_back(h, c);
  }
  g_handle_order.swap(kept);
}

}  // namespace

bool skin_lists_on() {
  static const bool on = plat::env_flag("NX_TRACE_SKINLISTS");
  return on;
}

u64 register_list(std::shared_ptr<CmdList> list, u64 start, u64 end, u64 pool, u64 command_buffer,
                  u64 return_address) {
  // The atomic gives each recording a unique, increasing handle without taking the lock. The list
  // records its own handle for later logging.
  const u64 handle = g_next_handle.fetch_add(1);
  list->handle = handle;
  const u64 ends = g_ends.load(std::memory_order_relaxed);
  if (skin_lists_on())
    for (const Cmd& c : list->commands)
      if (c.op == Cmd::BindProgram && skinned_program_key(c.a[0])) ++list->skinned_binds;
  if (skin_lists_on() && list->skinned_binds) {
    if (g_skin_lists.fetch_add(1) < 40)
      log("skinlists: recorded handle %llx in cmd %llx: %u skinned binds, %zu draws, %zu calls, %zu cmds",
          static_cast<unsigned long long>(handle), static_cast<unsigned long long>(command_buffer),
          list->skinned_binds, count_op(*list, Cmd::DrawArrays, Cmd::DrawElements),
          count_op(*list, Cmd::CallCommands), list->commands.size());
  }
  // Logs only the lists whose end count falls in 20001..20199.
  if (lists_on() && ends > 20000 && ends < 20200)
    log("nvn list: end %llx -> handle %llu: %zu cmds, %zu draws, %zu calls, lr %s",
        static_cast<unsigned long long>(command_buffer), static_cast<unsigned long long>(handle),
        list->commands.size(), count_op(*list, Cmd::DrawArrays, Cmd::DrawElements),
        count_op(*list, Cmd::CallCommands), describe(return_address).c_str());
  // Statistics are logged at each nonzero multiple of 4096 ended lists. The same flag gates the
  // second log after the update.
  const bool statistics = ends != 0 && ends % 4096 == 0;
  if (statistics) {
    char skins[160] = "";
    if (skin_lists_on())
      std::snprintf(skins, sizeof skins, " ; skinned lists %llu recorded, %llu calls to them recorded, %llu replays",
                    static_cast<unsigned long long>(g_skin_lists.load()),
                    static_cast<unsigned long long>(g_skin_calls.load()),
                    static_cast<unsigned long long>(g_skin_replays.load()));
    log("nvn: %llu lists ended (%llu commands), %llu CallCommands, %llu records into unknown command buffers%s",
        static_cast<unsigned long long>(ends), static_cast<unsigned long long>(g_end_cmds.load()),
        static_cast<unsigned long long>(g_calls.load()), static_cast<unsigned long long>(g_no_cb.load()), skins);
  }
  std::lock_guard<std::mutex> hold(g_handles_lock);
  const u64 clock = ++g_handle_clock;
  // Overlaps are dropped before the new region is inserted, which keeps regions disjoint. The new
  // entry has last_use 0, so the safety net run below cannot age it out.
  drop_overlapping(handle, start, end, pool, command_buffer);
  g_regions[start] = Region{end, handle};
  g_handles[handle] = HandleEntry{std::move(list), clock, 0, start, end, pool, command_buffer, seconds_now(), 0};
  g_handle_order.emplace_back(handle, clock);
  compact_order();
  safety_net();
  if (statistics)
    log("nvn: handles: %zu live, %zu queued, %llu dropped by overlap, %llu with their pool, %llu by the safety net "
        "(%llu of them called before)",
        g_handles.size(), g_handle_order.size(), static_cast<unsigned long long>(g_overlap_drops),
        static_cast<unsigned long long>(g_pool_drops), static_cast<unsigned long long>(g_aged),
        static_cast<unsigned long long>(g_aged_called));
  return handle;
}

// Each lookup advances the clock, even on a miss. A hit marks the list used and counts the call.
// The returned shared_ptr keeps the list alive for the caller even if it is dropped afterwards.
std::shared_ptr<CmdList> command_list(u64 handle) {
  std::lock_guard<std::mutex> hold(g_handles_lock);
  ++g_handle_clock;
  auto live = g_handles.find(handle);
  if (live == g_handles.end()) return nullptr;
  live->second.last_use = g_handle_clock;
  ++live->second.calls;
  return live->second.list;
}

void command_memory_released(u64 address, u64 size) {
  if (address == 0 || pool_drop_off()) return;
  size_t dropped = 0;
  {
    std::lock_guard<std::mutex> hold(g_handles_lock);
    // The end saturates at the top of the address space when address + size wraps.
    const u64 last = address + size < address ? ~0ull : address + size;
    const u64 detail[4] = {address, address + size, 0, 0};
    // Drops every list whose region starts inside the released range.
    for (auto it = g_regions.lower_bound(address); it != g_regions.end() && it->first < last;) {
      auto live = g_handles.find(it->second.handle);
      if (live != g_handles.end()) {
        note_drop(live->first, live->second, kByPool, detail);
        g_handles.erase(live);
        ++dropped;
      }
      it = g_regions.erase(it);
    }
  }
  static std::atomic<int> events{0};
  // Only the first 20 releases that dropped lists are logged.
  if (dropped && events.fetch_add(1) < 20)
    log("nvn: memory pool at gpu %llx (%llu KB) finalized: %zu command lists in it dropped",
        static_cast<unsigned long long>(address), static_cast<unsigned long long>(size >> 10), dropped);
}

std::string explain_handle(u64 handle) {
  std::lock_guard<std::mutex> hold(g_handles_lock);
  // Handles at or past the next one to be issued were never handed out.
  if (handle >= g_next_handle.load()) return "never recorded";
  const Dropped* d = nullptr;
  // The aged map is checked first. The ring slot counts only if it still holds this handle.
  auto aged = g_aged_lists.find(handle);
  if (aged != g_aged_lists.end())
    d = &aged->second;
  else if (drops_on() && !g_dropped.empty() && g_dropped[handle & (kRingSize - 1)].handle == handle)
    d = &g_dropped[handle & (kRingSize - 1)];
  if (!d)
    return drops_on() ? "dropped by overlap (not in the ring any more)" : "dropped (NX_CMD_DROPS=1 tells by what)";
  using ull = unsigned long long;
  char text[400];
  if (d->by == kByPool)
    std::snprintf(text, sizeof text,
                  "its memory pool (gpu %llx-%llx) was finalized at %.1f s (recorded at %.1f s in cmd %llx, %llu calls)",
                  ull(d->detail[0]), ull(d->detail[1]), d->dropped_at, d->recorded_at, ull(d->command_buffer),
                  ull(d->calls));
  else if (d->by != 0)
    std::snprintf(text, sizeof text,
                  "dropped at %.1f s by list %llx (cmd %llx, memory %llx-%llx pool %llx); it was recorded at %.1f s "
                  "in cmd %llx, %llu calls, memory %llx-%llx pool %llx",
                  d->dropped_at, ull(d->by), ull(d->detail[3]), ull(d->detail[0]), ull(d->detail[1]),
                  ull(d->detail[2]), d->recorded_at, ull(d->command_buffer), ull(d->calls), ull(d->start),
                  ull(d->end), ull(d->pool));
  else
    std::snprintf(text, sizeof text,
                  "aged out by the safety net at %.1f s (recorded at %.1f s in cmd %llx, %llu calls, memory "
                  "%llx-%llx pool %llx)",
                  d->dropped_at, d->recorded_at, ull(d->command_buffer), ull(d->calls), ull(d->start), ull(d->end),
                  ull(d->pool));
  return text;
}

void trace_called_handle(u64 handle, u64 command_buffer) {
  if (!skin_lists_on()) return;
  u32 skinned = 0;
  {
    std::lock_guard<std::mutex> hold(g_handles_lock);
    auto live = g_handles.find(handle);
    // Only the count is read under the lock, and logging happens after it is released. Calls to
    // skinned lists log at most 40 times.
    if (live != g_handles.end()) skinned = live->second.list->skinned_binds;
  }
  if (skinned && g_skin_calls.fetch_add(1) < 40)
    log("skinlists: handle %llx called from cmd %llx", static_cast<unsigned long long>(handle),
        static_cast<unsigned long long>(command_buffer));
}

void skin_list_replayed(const CmdList& list, int depth) {
  if (!list.skinned_binds) return;
  // Each replay of a skinned list logs, up to 40 times. Full command dumps stop after 3.
  if (g_skin_replays.fetch_add(1) < 40)
    log("skinlists: handle %llx replayed at depth %d", static_cast<unsigned long long>(list.handle), depth);
  static std::atomic<int> dumps{0};
  if (dumps.fetch_add(1) >= 3) return;
  // One item per command: draws with their counts, calls with what they call, program
  // binds with their vertex stage, other ops by number.
  std::string text;
  auto flush = [&] {
    log("skinlists: %llx:%s", static_cast<unsigned long long>(list.handle), text.c_str());
    text.clear();
  };
  for (const Cmd& c : list.commands) {
    char item[96];
    if (c.op == Cmd::DrawArrays || c.op == Cmd::DrawElements) {
      // The draw count is i[1] for non-indexed draws and i[0] for indexed ones.
      std::snprintf(item, sizeof item, " D%u", static_cast<u32>(c.op == Cmd::DrawArrays ? c.i[1] : c.i[0]));
    } else if (c.op == Cmd::CallCommands) {
      std::shared_ptr<CmdList> called;
      {
        // The lock is taken per lookup, not across the dump, and a handle no longer live prints
        // GONE.
        std::lock_guard<std::mutex> hold(g_handles_lock);
        auto live = g_handles.find(c.a[0]);
        if (live != g_handles.end()) called = live->second.list;
      }
      if (called)
        std::snprintf(item, sizeof item, " C%llx(%zuc%zud%zup)", static_cast<unsigned long long>(c.a[0]),
                      called->commands.size(), count_op(*called, Cmd::DrawArrays, Cmd::DrawElements),
                      count_op(*called, Cmd::BindProgram));
      else
        std::snprintf(item, sizeof item, " C%llx(GONE)", static_cast<unsigned long long>(c.a[0]));
    } else if (c.op == Cmd::BindProgram) {
      const char* skinned = skinned_program_key(c.a[0]);
      std::string key = "-";
      if (const std::vector<const ShaderInfo*>* stages = program_shaders(c.a[0]))
        for (const ShaderInfo* s : *stages)
          if (s && s->stage == kStageVertex) key = s->key;
      // Marks skinned programs with '*' and shows the first 8 characters of the vertex shader key,
      // or "-" if there is none; when several stages are vertex stages the last one wins.
      std::snprintf(item, sizeof item, " P%s%.8s/%x", skinned ? "*" : "", key.c_str(), c.mask);
    } else {
      std::snprintf(item, sizeof item, " %u", static_cast<u32>(c.op));
    }
    text += item;
    // Items are under 96 characters each, so a line is flushed shortly after passing 3000
    // characters.
    if (text.size() > 3000) flush();
  }
  flush();
}

HandleStats handle_stats() {
  // All the counters are read under one lock hold, so they agree with each other.
  std::lock_guard<std::mutex> hold(g_handles_lock);
  return {g_handles.size(), g_handle_order.size(), g_overlap_drops, g_pool_drops, g_aged, g_aged_called,
          g_cross_pool_drops};
}

}  // namespace nx::nvn
