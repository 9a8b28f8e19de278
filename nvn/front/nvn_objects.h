// Host objects for guest NVN objects, keyed by the guest object's address. Objects that
// leave the registry are parked with the object epoch and freed only once no replay can
// still resolve them.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nvn/front/nvn_descriptor_pool.h"
#include "nvn/front/nvn_incarnation.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_object.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/nvn_window.h"
#include "runtime/types.h"

namespace nx::nvn {

// The registry's reader-writer lock. Every exclusive lock advances the generation, which
// invalidates every thread's lookup cache.
struct ObjectsLock {
  std::shared_mutex mutex;
  std::atomic<u64> generation{1};
  // Exclusive holds that may change an object or a pool slot; the replay's remembered
  // draws hold only while it stays the same.
  std::atomic<u64> changes{1};

  void lock() {
    mutex.lock();
    generation.fetch_add(1, std::memory_order_acq_rel);
    changes.fetch_add(1, std::memory_order_acq_rel);
  }
  // An exclusive hold that changes no object's meaning (a pool's host mapping made on
  // first use): lookup caches still start again, remembered draws stay.
  void lock_quiet() {
    mutex.lock();
    generation.fetch_add(1, std::memory_order_acq_rel);
  }
  void unlock() { mutex.unlock(); }
  void lock_shared() { mutex.lock_shared(); }
  void unlock_shared() { mutex.unlock_shared(); }
};

// Inline: every lookup, hits included, reads its generation.
inline ObjectsLock& objects_lock() {
  static ObjectsLock lock;
  return lock;
}
// Callers hold objects_lock(): shared to read, exclusive to change.
std::unordered_map<u64, std::unique_ptr<Object>>& objects();
std::vector<std::pair<u64, std::unique_ptr<Object>>>& deferred_objects();
extern std::atomic<u64> g_deferred_count;

// Parks an object tagged with the current epoch. Callers hold the lock exclusively.
void defer_object(std::unique_ptr<Object> object);
// Frees the parked objects at or below the replay floor and the epoch records with them.
void drain_objects();
// Removes and parks the object at address, if any.
void destroy(u64 address);

template <class T>
T& make(u64 address) {
  std::unique_lock<ObjectsLock> hold(objects_lock());
  std::unique_ptr<Object>& slot = objects()[address];
  if (slot) defer_object(std::move(slot));
  auto fresh = std::make_unique<T>();
  T& result = *fresh;
  slot = std::move(fresh);
  return result;
}

// The object of kind T at address as this thread sees it: the current one, or inside a
// replay the one alive at the replay's mark. A hit costs one thread-local probe.
template <class T>
T* get(u64 a) {
  if (t_replay_serial && t_replay_mark && resolve_cache_on()) {
    struct Entry {
      u64 address;
      u64 serial;
      T* result;
    };
    thread_local Entry table[1024] [[gnu::tls_model("initial-exec")]];
    Entry& e = table[((a >> 4) ^ (a >> 14)) & 0x3ff];
    if (e.address == a && e.serial == t_replay_serial) return e.result;
    T* result;
    {
      std::shared_lock<ObjectsLock> hold(objects_lock());
      result = dynamic_cast<T*>(const_cast<Object*>(find_object(a, t_replay_mark)));
    }
    if (result) e = {a, t_replay_serial, result};
    return result;
  }
  struct Entry {
    u64 address;
    u64 generation;
    u64 mark;
    T* result;
  };
  thread_local Entry cache[8] [[gnu::tls_model("initial-exec")]];
  ObjectsLock& lock = objects_lock();
  u64 generation = lock.generation.load(std::memory_order_acquire);
  u64 mark = t_replay_mark;
  Entry& e = cache[((a >> 3) ^ (a >> 11)) & 7];
  if (e.address == a && e.generation == generation && e.mark == mark) return e.result;
  T* result;
  {
    std::shared_lock<ObjectsLock> hold(lock);
    result = dynamic_cast<T*>(const_cast<Object*>(find_object(a, mark)));
  }
  e = {a, generation, mark, result};
  return result;
}

}  // namespace nx::nvn
