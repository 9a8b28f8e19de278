// Guest call dispatch: every branch that leaves a recompiled function comes here.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/backtrace.h"
#include "runtime/call_trace.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx {

namespace {

// Thunks only grow, inside a capacity reserved once (hle.cpp), so dispatch reads
// them without a lock: the records never move and the count is published after
// the record it counts.
std::atomic<const Thunk*> g_thunk_data{nullptr};
std::atomic<u64> g_thunk_count{0};

// Initial-exec: the runtime is linked into the executable, and dispatch reads it on
// every replaced call (position-independent code would otherwise call into the loader).
__attribute__((tls_model("initial-exec"))) thread_local const char* t_missing_name = nullptr;

inline const Thunk* thunk_at(u64 addr) {
  if (addr - kThunkBase >= kThunkSize) return nullptr;
  u64 index = (addr - kThunkBase) / kThunkStride;
  if (index >= g_thunk_count.load(std::memory_order_acquire)) return nullptr;
  return g_thunk_data.load(std::memory_order_relaxed) + index;
}

// Runs a thunk's function with the thread's current name set to it.
inline void run_thunk(CPU& cpu, const Thunk& t) {
  // Restored also when the call unwinds (a guest long jump, a thread's exit).
  struct Restore {
    const char* saved;
    ~Restore() { t_missing_name = saved; }
  } restore{t_missing_name};
  t_missing_name = t.name.c_str();
  t.function(cpu);
}

}  // namespace

namespace detail {
void publish_thunks(const Thunk* data, u64 count) {
  g_thunk_data.store(data, std::memory_order_release);
  g_thunk_count.store(count, std::memory_order_release);
}
}  // namespace detail

bool g_trace = false;

namespace {
const bool g_frame_trace = frame_callback_trace_on();
}

const char* hle_current_name() { return t_missing_name; }

const char* thunk_name(u64 addr) {
  const Thunk* t = thunk_at(addr);
  return t ? t->name.c_str() : nullptr;
}

void dump_registers(const CPU& cpu) {
  // x0..x30 and sp are 32 consecutive words.
  const u64* w = cpu.x;
  u64 words[32];
  std::memcpy(words, w, sizeof(u64) * 31);
  words[31] = cpu.sp;
  for (int i = 0; i < 32; i += 4)
    log("  x%-2d %016llx %016llx %016llx %016llx", i, (unsigned long long)words[i],
        (unsigned long long)words[i + 1], (unsigned long long)words[i + 2], (unsigned long long)words[i + 3]);
}

[[noreturn, gnu::cold, gnu::noinline]] static void call_into_middle(CPU& cpu, u64 target) {
  dump_registers(cpu);
  backtrace(cpu);
  fatal("call into the middle of a function: %s (lr %s)", describe(target).c_str(),
        describe(cpu.x[30]).c_str());
}

[[noreturn, gnu::cold, gnu::noinline]] static void call_unknown(CPU& cpu, u64 target) {
  fatal("call to %llx (%s), lr %s", (unsigned long long)target, describe(target).c_str(),
        describe(cpu.x[30]).c_str());
}

// Out of line so that the dispatch itself needs no stack frame: a call to recompiled
// code ends in a jump, and a call to a replaced function in a jump to here.
[[gnu::cold, gnu::noinline]] static void log_thunk(const Thunk& t) { log("hle %s", t.name.c_str()); }

[[gnu::noinline]] static void call_thunk(CPU& cpu, const Thunk& t) {
  if (g_trace) [[unlikely]]
    log_thunk(t);
  run_thunk(cpu, t);
}

static inline bool call_module(CPU& cpu, u64 target, const FastModule& m) {
  const u64 d = target - m.base;
  if (d >= m.text_size) return false;
  HostFn fn = m.table[d >> 2];
  if (!fn) call_into_middle(cpu, target);
  fn(cpu);
  return true;
}

// Thunks first (one compare), then the main module, then the others.
static inline void dispatch(CPU& cpu, u64 target) {
  if (const Thunk* t = thunk_at(target)) {
    call_thunk(cpu, *t);
    return;
  }
  const u64 modules = g_fast_count;
  if (modules && call_module(cpu, target, g_fast[0])) return;
  for (u64 i = 1; i < modules; ++i)
    if (call_module(cpu, target, g_fast[i])) return;
  call_unknown(cpu, target);
}

[[gnu::cold, gnu::noinline]] static void call_traced(CPU& cpu, u64 target) {
  if (!trace_frame_call(cpu, target)) dispatch(cpu, target);
}

void call(CPU& cpu, u64 target) {
  if (g_frame_trace) [[unlikely]] {
    call_traced(cpu, target);
    return;
  }
  dispatch(cpu, target);
}

void unimpl(CPU& cpu, u64 pc, const char* text) {
  dump_registers(cpu);
  backtrace(cpu);
  fatal("unimplemented instruction at %s: %s (lr %s)", describe(pc).c_str(), text ? text : "?",
        describe(cpu.x[30]).c_str());
}

void trace_sp(CPU& cpu, u64 pc) {
  if (game::kWidescreenAspectOffset && g_fast_count) {
    const LoadedModule* main = module_at(g_fast[0].base);
    if (main && pc == main->base + game::kWidescreenAspectOffset) {
      float s0;
      std::memcpy(&s0, &cpu.v[0].lo, 4);
      log("widescreen aspect: value %.7g target %llx caller %s", s0, (unsigned long long)cpu.x[8],
          describe(cpu.x[30]).c_str());
      return;
    }
  }
  log("sp %llx x19 %llx at %s", (unsigned long long)cpu.sp, (unsigned long long)cpu.x[19],
      describe(pc).c_str());
}

}  // namespace nx
