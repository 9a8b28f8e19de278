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
  std::unordered_map<std::string, HostFn> r;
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
std::atomic<const Thunk*> g_thunk_data{nullptr};
std::atomic<u64> g_thunk_count{0};

thread_local const char* t_missing_name = nullptr;

}  // namespace

HleRegistrar::HleRegistrar(const char* name, HostFn fn) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.lock);
  reg.r[name] = fn;
}

HostFn hle_lookup(const char* name) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.lock);
  auto it = reg.r.find(name);
  return it == reg.r.end() ? nullptr : it->second;
}

u64 hle_address_or(const char* name, HostFn fallback) {
  static std::mutex lock;
  std::unique_lock<std::mutex> guard(lock);
  ThunkTable& t = thunk_table();
  if (t.thunks.capacity() < kMaxThunks) {
    t.thunks.reserve(kMaxThunks);
    g_thunk_data.store(t.thunks.data(), std::memory_order_release);
  }
  if (auto it = t.by_name.find(name); it != t.by_name.end()) return it->second;
  if (t.thunks.size() >= kMaxThunks) {
    guard.unlock();  // the exit path may still make or name thunks
    fatal("out of HLE thunks");
  }
  HostFn fn = hle_lookup(name);
  t.thunks.push_back(Thunk{name, fn ? fn : fallback});
  u64 index = t.thunks.size() - 1;
  u64 addr = kThunkBase + kThunkStride * index;
  t.by_name.emplace(name, addr);
  g_thunk_count.store(index + 1, std::memory_order_release);
  return addr;
}

u64 hle_address(const char* name) { return hle_address_or(name, missing_stub); }

void missing_stub(CPU& cpu) {
  const char* name = t_missing_name ? t_missing_name : "?";
  log("missing import called: %s (lr %s) -> 0", name, describe(cpu.x[30]).c_str());
  cpu.x[0] = 0;
}

const char* hle_current_name() { return t_missing_name; }

namespace detail {

// The thunk record behind an address, or null. Lock-free: see g_thunks.
const Thunk* thunk_at(u64 addr) {
  if (addr - kThunkBase >= kThunkSize) return nullptr;
  u64 index = (addr - kThunkBase) / kThunkStride;
  if (index >= g_thunk_count.load(std::memory_order_acquire)) return nullptr;
  return g_thunk_data.load(std::memory_order_relaxed) + index;
}

// Runs a thunk's function with the thread's current name set to it.
void run_thunk(CPU& cpu, const Thunk& t) {
  // Restored also when the call unwinds (a guest long jump, a thread's exit).
  struct Restore {
    const char* saved;
    ~Restore() { t_missing_name = saved; }
  } restore{t_missing_name};
  t_missing_name = t.name.c_str();
  t.function(cpu);
}

}  // namespace detail

const char* thunk_name(u64 addr) {
  const Thunk* t = detail::thunk_at(addr);
  return t ? t->name.c_str() : nullptr;
}

}  // namespace nx
