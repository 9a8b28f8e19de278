#include "runtime/hle.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx {
namespace {

struct Registry {
  std::mutex lock;
  std::unordered_map<std::string, HleFn> r;
};

// Function-local, so it exists before the first static registration runs.
Registry& registry() {
  static Registry reg;
  return reg;
}

// Thunks only grow, inside a capacity reserved once, so dispatch reads them without
// a lock: the records never move and the count is published after the record.
// The table is never destroyed: guest threads may still dispatch while the process ends.
struct ThunkTable {
  std::vector<Thunk> thunks;
  std::unordered_map<std::string, u64> by_name;
};
ThunkTable& thunk_table() {
  static ThunkTable* t = new ThunkTable;
  return *t;
}
}  // namespace

namespace detail {
void publish_thunks(const Thunk* data, u64 count);
}

HleRegistrar::HleRegistrar(const char* name, HostFn fn) : HleRegistrar(name, HleFn{fn, nullptr}) {}

HleRegistrar::HleRegistrar(const char* name, HleFn fn) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.lock);
  reg.r[name] = fn;
}

namespace {
HleFn registered(const char* name) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.lock);
  auto it = reg.r.find(name);
  return it == reg.r.end() ? HleFn{} : it->second;
}
}  // namespace

HostFn hle_lookup(const char* name) { return registered(name).function; }

u64 hle_address_or(const char* name, HostFn fallback) {
  static std::mutex lock;
  std::unique_lock<std::mutex> guard(lock);
  ThunkTable& t = thunk_table();
  if (t.thunks.capacity() < kMaxThunks) {
    t.thunks.reserve(kMaxThunks);
    detail::publish_thunks(t.thunks.data(), 0);
  }
  if (auto it = t.by_name.find(name); it != t.by_name.end()) return it->second;
  if (t.thunks.size() >= kMaxThunks) {
    guard.unlock();  // the exit path may still make or name thunks
    fatal("out of HLE thunks");
  }
  HleFn fn = registered(name);
  t.thunks.push_back(fn.function ? Thunk{name, fn.function, fn.run} : Thunk{name, fallback, nullptr});
  u64 index = t.thunks.size() - 1;
  u64 addr = kThunkBase + kThunkStride * index;
  t.by_name.emplace(name, addr);
  detail::publish_thunks(t.thunks.data(), index + 1);
  return addr;
}

u64 hle_address(const char* name) { return hle_address_or(name, missing_stub); }

void missing_stub(CPU& cpu) {
  const char* name = hle_current_name();
  log("missing import called: %s (lr %s) -> 0", name ? name : "?", describe(cpu.x[30]).c_str());
  cpu.x[0] = 0;
}

}  // namespace nx
