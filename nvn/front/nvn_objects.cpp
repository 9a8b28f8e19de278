#include "nvn/front/nvn_objects.h"

#include <algorithm>

namespace nx::nvn {

std::atomic<u64> g_deferred_count{0};

namespace {
// The tag of the oldest parked object (all bits set: none). Parking happens under the
// exclusive hold, so it has one writer at a time.
std::atomic<u64> g_oldest_parked{~u64(0)};
}  // namespace

std::unordered_map<u64, std::unique_ptr<Object>>& objects() {
  static std::unordered_map<u64, std::unique_ptr<Object>> map = [] {
    std::unordered_map<u64, std::unique_ptr<Object>> m;
    m.max_load_factor(1.0f);
    return m;
  }();
  return map;
}

std::vector<std::pair<u64, std::unique_ptr<Object>>>& deferred_objects() {
  static std::vector<std::pair<u64, std::unique_ptr<Object>>> parked;
  return parked;
}

void defer_object(std::unique_ptr<Object> object) {
  const u64 tag = current_epoch();
  deferred_objects().emplace_back(tag, std::move(object));
  g_deferred_count.fetch_add(1, std::memory_order_relaxed);
  if (tag < g_oldest_parked.load(std::memory_order_relaxed)) g_oldest_parked.store(tag, std::memory_order_relaxed);
}

void destroy(u64 address) {
  std::unique_lock<ObjectsLock> hold(objects_lock());
  auto it = objects().find(address);
  if (it == objects().end()) return;
  defer_object(std::move(it->second));
  objects().erase(it);
}

void drain_objects() {
  if (g_deferred_count.load(std::memory_order_relaxed) == 0 && !has_pending_incarnations()) return;
  // Nothing is due while every replay may still need all of it. The exclusive hold would
  // count as a change and send every remembered draw down the full path, frame after
  // frame, while an old list is all that replays.
  if (replay_floor() < std::min(g_oldest_parked.load(std::memory_order_relaxed), oldest_incarnation())) return;
  std::vector<std::unique_ptr<Object>> freed;
  {
    std::unique_lock<ObjectsLock> hold(objects_lock());
    u64 floor = replay_floor();
    auto& parked = deferred_objects();
    size_t kept = 0;
    u64 oldest = ~u64(0);
    for (size_t i = 0; i < parked.size(); ++i) {
      if (parked[i].first > floor) {
        oldest = std::min(oldest, parked[i].first);
        if (i != kept) parked[kept] = std::move(parked[i]);
        ++kept;
      } else {
        freed.push_back(std::move(parked[i].second));
      }
    }
    parked.resize(kept);
    g_deferred_count.store(kept, std::memory_order_relaxed);
    g_oldest_parked.store(oldest, std::memory_order_relaxed);
    purge_incarnations(floor);
  }
  // Destructors may release GPU images: never under the registry lock.
  while (!freed.empty()) freed.pop_back();
}

}  // namespace nx::nvn
