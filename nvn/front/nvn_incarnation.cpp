/*
 * Records what each texture address and each pool or sampler slot held just before each change,
 * stamped with a global epoch that every change raises by one, so a replay can resolve them as
 * they stood at its mark. Records are appended under the exclusive registry hold in rising epoch
 * order, and lookups take the first record newer than the mark. ReplayScope sets the per-thread
 * mark and a global floor that never falls. purge_incarnations drops the records at or below a
 * floor.
 */
#include "nvn/front/nvn_incarnation.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nvn/front/nvn_objects.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn {

constinit thread_local u64 t_replay_mark [[gnu::tls_model("initial-exec")]] = 0;
constinit thread_local u64 t_replay_serial [[gnu::tls_model("initial-exec")]] = 0;

namespace {

using ull = unsigned long long;
using SlotKey = std::pair<u64, u32>;

// Starts at 1 so that a mark of 0 can mean outside a replay: every record gets an epoch of at
// least 2.
std::atomic<u64> g_epoch{1};
std::atomic<u64> g_floor{~u64(0)};
// Counts records since the maps were last all empty; a purge that leaves any record keeps the
// count, so it is not the number of live records.
std::atomic<u64> g_incarnation_records{0};
// The epoch of the oldest record kept (all bits set: none): a drain below it purges none.
std::atomic<u64> g_oldest_record{~u64(0)};
std::atomic<u64> g_resolved_old{0};
std::atomic<u64> g_pool_old{0};

// Per texture address: the object registered there just before each replacement (null when none
// was), with that replacement's epoch.
std::unordered_map<u64, std::vector<std::pair<u64, Object*>>>& retired() {
  static std::unordered_map<u64, std::vector<std::pair<u64, Object*>>> map = [] {
    std::unordered_map<u64, std::vector<std::pair<u64, Object*>>> m;
    m.max_load_factor(1.0f);
    return m;
  }();
  return map;
}

// Per (pool, slot): the entry before each change with its epoch; sampler_changes keeps the same
// for sampler slots.
std::map<SlotKey, std::vector<std::pair<u64, PoolEntry>>>& pool_changes() {
  static std::map<SlotKey, std::vector<std::pair<u64, PoolEntry>>> map;
  return map;
}

std::map<SlotKey, std::vector<std::pair<u64, SamplerSlot>>>& sampler_changes() {
  static std::map<SlotKey, std::vector<std::pair<u64, SamplerSlot>>> map;
  return map;
}

Object* current_at(u64 address) {
  auto it = objects().find(address);
  return it == objects().end() ? nullptr : it->second.get();
}

// The first record newer than the mark: the slot as it was at the mark.
template <class Map, class Value>
bool slot_at(const Map& map, u64 pool, u32 slot, u64 mark, Value& out) {
  if (map.empty() || mark == 0) return false;
  auto it = map.find({pool, slot});
  if (it == map.end()) return false;
  for (const auto& record : it->second) {
    // With records at epochs 3, 7 and 9 and mark 5, the one at 7 is taken: its value held from 3
    // until 7, so at 5.
    if (record.first > mark) {
      out = record.second;
      return true;
    }
  }
  return false;
}

// Drops the records at or below the floor; the oldest epoch left, or `oldest`.
template <class Map>
u64 purge(Map& map, u64 floor, u64 oldest) {
  for (auto it = map.begin(); it != map.end();) {
    auto& records = it->second;
    records.erase(std::remove_if(records.begin(), records.end(), [&](const auto& r) { return r.first <= floor; }),
                  records.end());
    for (const auto& r : records) oldest = std::min(oldest, r.first);
    // Keys left without records are erased, so an empty map means no history, which the empty()
    // shortcuts and the counter reset rely on.
    it = records.empty() ? map.erase(it) : std::next(it);
  }
  return oldest;
}

void note_record(u64 epoch) {
  g_incarnation_records.fetch_add(1, std::memory_order_relaxed);
  // Records are made under the exclusive hold: no other writer.
  if (epoch < g_oldest_record.load(std::memory_order_relaxed)) g_oldest_record.store(epoch, std::memory_order_relaxed);
}

bool mark_at_submit() {
  static const bool on = plat::env("NX_MARK_AT_SUBMIT").has_value();
  return on;
}

}  // namespace

bool texture_race_old() {
  static const bool on = [] {
    std::optional<std::string> v = plat::env("NX_TEXTURE_RACE_OLD");
    return v && (*v)[0] == '1';
  }();
  return on;
}

bool mark_empty_old() {
  static const bool on = plat::env("NX_MARK_EMPTY_OLD").has_value();
  return on;
}

bool resolve_cache_on() {
  static const bool on = [] {
    std::optional<std::string> v = plat::env("NX_RESOLVE_CACHE");
    return !v || (*v)[0] != '0';
  }();
  return on;
}

u64 current_epoch() { return g_epoch.load(std::memory_order_acquire); }

u64 replay_floor() { return g_floor.load(std::memory_order_acquire); }

// The object captured is whatever the registry holds now, so this must run before the entry at
// this address changes; afterwards it would record the new object.
void note_replaced(u64 texture) {
  if (texture_race_old()) return;
  Object* current = current_at(texture);
  u64 e = g_epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
  retired()[texture].emplace_back(e, current);
  note_record(e);
}

const Object* find_object(u64 address, u64 mark) {
  Object* object = current_at(address);
  // Outside a replay (mark 0) or with no history, the current object is the answer.
  if (mark == 0 || retired().empty()) return object;
  auto it = retired().find(address);
  if (it == retired().end()) return object;
  for (const auto& record : it->second) {
    if (record.first <= mark) continue;
    Object* then = record.second;
    // Null: no texture existed at the mark; by default the current one stands in, with
    // NX_MARK_EMPTY_OLD set the lookup finds nothing.
    if (!then) return mark_empty_old() ? nullptr : object;
    if (then != object) {
      u64 n = g_resolved_old.fetch_add(1, std::memory_order_relaxed) + 1;
      if (n == 1 || n == 100 || n % 10000 == 0)
        log("nvn: %llu replay lookups resolved a texture re-initialized or finalized mid-replay (%llx)", (ull)n,
            (ull)address);
    }
    return then;
  }
  return object;
}

namespace {

template <class Map, class Value>
void note_change(Map& map, u64 pool, u32 slot, const Value& before) {
  if (texture_race_old()) return;
  u64 e = g_epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
  map[{pool, slot}].emplace_back(e, before);
  note_record(e);
}

}  // namespace

void note_pool_change(u64 pool, u32 slot, const PoolEntry& before) { note_change(pool_changes(), pool, slot, before); }

bool pool_entry_at(u64 pool, u32 slot, u64 mark, PoolEntry& out) {
  if (!slot_at(pool_changes(), pool, slot, mark, out)) return false;
  u64 n = g_pool_old.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == 1 || n % 100000 == 0) log("nvn: %llu replay lookups resolved a pool slot registered again mid-replay", (ull)n);
  return true;
}

void note_sampler_change(u64 pool, u32 slot, const SamplerSlot& before) {
  note_change(sampler_changes(), pool, slot, before);
}

bool sampler_entry_at(u64 pool, u32 slot, u64 mark, SamplerSlot& out) {
  return slot_at(sampler_changes(), pool, slot, mark, out);
}

bool has_pending_incarnations() { return g_incarnation_records.load(std::memory_order_relaxed) != 0; }

u64 oldest_incarnation() { return g_oldest_record.load(std::memory_order_relaxed); }

void purge_incarnations(u64 floor) {
  // The oldest epoch is threaded through all three purges from all bits set, giving the minimum
  // over every map, or all bits set when none is left.
  u64 oldest = purge(retired(), floor, ~u64(0));
  oldest = purge(pool_changes(), floor, oldest);
  oldest = purge(sampler_changes(), floor, oldest);
  g_oldest_record.store(oldest, std::memory_order_relaxed);
  if (retired().empty() && pool_changes().empty() && sampler_changes().empty())
    g_incarnation_records.store(0, std::memory_order_relaxed);
}

ReplayScope::ReplayScope(u64 epoch) {
  static std::atomic<u64> serial{0};
  if (texture_race_old()) {
    g_floor.store(~u64(0), std::memory_order_release);
    drain_objects();
    return;
  }
  u64 current;
  {
    // Read under the shared hold so the epoch never falls between a record's increment and its
    // insertion, both done under the exclusive hold.
    std::shared_lock<ObjectsLock> hold(objects_lock());
    current = g_epoch.load(std::memory_order_acquire);
  }
  // Example: lists at epoch 12 with the current epoch at 15 give mark 12; a list epoch of 20 is
  // clamped to 15; 0 or NX_MARK_AT_SUBMIT give 15.
  u64 mark = epoch == 0 || mark_at_submit() ? current : std::min(epoch, current);
  u64 old = g_floor.load(std::memory_order_acquire);
  // The floor only rises: an old floor of 12 and a mark of 9 keep 12. The thread then resolves at
  // the floor, not at its own mark.
  u64 floor = old == ~u64(0) ? mark : std::max(old, mark);
  g_floor.exchange(floor, std::memory_order_acq_rel);
  drain_objects();
  t_replay_mark = floor;
  t_replay_serial = serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

ReplayScope::~ReplayScope() {
  // Zeroing the mark sends later lookups on this thread back to the current objects.
  t_replay_mark = 0;
  t_replay_serial = 0;
}

}  // namespace nx::nvn
