#include "nvn/front/nvn_objects.h"

namespace nx::nvn {

std::atomic<u64> g_deferred_count{0};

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
  deferred_objects().emplace_back(current_epoch(), std::move(object));
  g_deferred_count.fetch_add(1, std::memory_order_relaxed);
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
  std::vector<std::unique_ptr<Object>> freed;
  {
    std::unique_lock<ObjectsLock> hold(objects_lock());
    u64 floor = replay_floor();
    auto& parked = deferred_objects();
    size_t kept = 0;
    for (size_t i = 0; i < parked.size(); ++i) {
      if (parked[i].first > floor) {
        if (i != kept) parked[kept] = std::move(parked[i]);
        ++kept;
      } else {
        freed.push_back(std::move(parked[i].second));
      }
    }
    parked.resize(kept);
    g_deferred_count.store(kept, std::memory_order_relaxed);
    purge_incarnations(floor);
  }
  // Destructors may release GPU images: never under the registry lock.
  while (!freed.empty()) freed.pop_back();
}

}  // namespace nx::nvn
