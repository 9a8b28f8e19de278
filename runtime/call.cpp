// Guest call dispatch: every branch that leaves a recompiled function comes here.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/backtrace.h"
#include "runtime/call_trace.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx {

// Thunks only grow, inside a capacity reserved once (hle.cpp), so dispatch reads
// them without a lock. Each one is mirrored here as a 16-byte record, one per thunk
// address, so a thunk's record lies at its address's offset into the region and one
// compare against the published end covers both the region and the count. The end is
// published after the record it covers. 1 MiB of zero pages, touched as thunks are made.
struct ThunkRecord {
  ThunkFn run;
  const char* name;
};

namespace {

static_assert(sizeof(ThunkRecord) == kThunkStride && kMaxThunks * kThunkStride == kThunkSize);
alignas(64) ThunkRecord g_thunk_entries[kMaxThunks];
std::atomic<u64> g_thunk_end{0};  // bytes of the region that hold thunks
// The end dispatch tries first: the same, or 0 with frame-callback tracing or the trace
// switch on, so that a replaced call's fast path tests no tracing switch of its own and
// every call still meets the tracing first. Set under its lock from the published end, so
// a switch and a new thunk racing leave it no higher than that end and 0 while tracing.
std::atomic<u64> g_thunk_fast_end{0};
std::mutex g_fast_end_lock;

// The thunk records themselves (hle.cpp), for the functions registered without a
// runner of their own; set before the first record is published.
std::atomic<const Thunk*> g_thunk_data{nullptr};

// Runs a plain function (a fallback, or one registered as a bare pointer) under its
// thunk's name.
void run_plain(CPU& cpu, const char* name, const ThunkRecord& record) {
  NameRestore restore{t_missing_name};
  t_missing_name = name;
  g_thunk_data.load(std::memory_order_relaxed)[&record - g_thunk_entries].function(cpu);
}

// With g_fast_end_lock held.
void publish_fast_end() {
  const bool traced = frame_callback_trace_on() || g_trace;
  g_thunk_fast_end.store(traced ? 0 : g_thunk_end.load(std::memory_order_acquire), std::memory_order_release);
}

inline const ThunkRecord* thunk_at(u64 addr) {
  const u64 d = addr - kThunkBase;
  if (d >= g_thunk_end.load(std::memory_order_acquire)) return nullptr;
  return &g_thunk_entries[d / kThunkStride];
}

}  // namespace

namespace detail {
void publish_thunks(const Thunk* data, u64 count) {
  g_thunk_data.store(data, std::memory_order_relaxed);
  // Records below the published end never change; only the new last one is written.
  const u64 have = g_thunk_end.load(std::memory_order_relaxed) / kThunkStride;
  for (u64 i = have; i < count && i < kMaxThunks; ++i)
    g_thunk_entries[i] = ThunkRecord{data[i].run ? data[i].run : run_plain, data[i].name.c_str()};
  const u64 end = std::min(count, kMaxThunks) * kThunkStride;
  g_thunk_end.store(end, std::memory_order_release);
  std::lock_guard<std::mutex> hold(g_fast_end_lock);
  publish_fast_end();
}
}  // namespace detail

constinit thread_local const char* t_missing_name = nullptr;

bool g_trace = false;

void set_trace(bool on) {
  std::lock_guard<std::mutex> hold(g_fast_end_lock);
  g_trace = on;
  publish_fast_end();
}

namespace {
const bool g_frame_trace = frame_callback_trace_on();
}

const char* hle_current_name() { return t_missing_name; }

void hle_run_nested(CPU& cpu, const char* name, const char* saved, HostFn fn) {
  NameRestore restore{saved};
  t_missing_name = name;
  fn(cpu);
}

const char* thunk_name(u64 addr) {
  const ThunkRecord* t = thunk_at(addr);
  return t ? t->name : nullptr;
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

[[gnu::cold, gnu::noinline]] static void log_thunk(const char* name) { log("hle %s", name); }

// Not declared noreturn, so that dispatch can jump here instead of keeping a frame
// for the call.
[[gnu::cold, gnu::noipa]] static void call_into_middle_jump(CPU& cpu, u64 target) {
  call_into_middle(cpu, target);
}

// The thunk at byte offset d of the region, run by its runner (which sets and
// restores the thread's current name).
static inline void run_thunk(CPU& cpu, u64 d) {
  const ThunkRecord& e = g_thunk_entries[d / kThunkStride];
  return e.run(cpu, e.name, e);
}

[[gnu::cold, gnu::noinline]] static void run_thunk_traced(CPU& cpu, u64 d) {
  log_thunk(g_thunk_entries[d / kThunkStride].name);
  run_thunk(cpu, d);
}

// The modules after the first (the first is tried inline), then the thunks the fast
// path leaves out while the trace switch is on. Its entries past the count are zero, so
// an empty first entry matches nothing.
[[gnu::noinline]] static void call_other_module(CPU& cpu, u64 target) {
  const u64 modules = g_fast_count;
  for (u64 i = 1; i < modules; ++i) {
    const FastModule& m = g_fast[i];
    const u64 d = target - m.base;
    if (d >= m.text_size) continue;
    HostFn fn = m.table[d >> 2];
    if (!fn) [[unlikely]]
      return call_into_middle_jump(cpu, target);
    return fn(cpu);
  }
  if (thunk_at(target)) {
    if (g_trace) return run_thunk_traced(cpu, target - kThunkBase);
    return run_thunk(cpu, target - kThunkBase);
  }
  call_unknown(cpu, target);
}

// The main module, then the others. A call into the main module ends in a jump to its
// function, with no frame of its own.
static inline void dispatch_modules(CPU& cpu, u64 target) {
  const FastModule& m = g_fast[0];
  const u64 d = target - m.base;
  if (d < m.text_size) [[likely]] {
    HostFn fn = m.table[d >> 2];
    if (!fn) [[unlikely]]
      return call_into_middle_jump(cpu, target);
    return fn(cpu);
  }
  call_other_module(cpu, target);
}

// Thunks first (one compare), then the modules.
static inline void dispatch(CPU& cpu, u64 target) {
  if (thunk_at(target)) [[unlikely]] {
    if (g_trace) [[unlikely]]
      return run_thunk_traced(cpu, target - kThunkBase);
    return run_thunk(cpu, target - kThunkBase);
  }
  dispatch_modules(cpu, target);
}

[[gnu::cold, gnu::noinline]] static void call_traced(CPU& cpu, u64 target) {
  if (!trace_frame_call(cpu, target)) dispatch(cpu, target);
}

// A replaced function's thunk is tried before the tracing switches: its fast end is 0
// while either is on, so such calls reach the tracing below all the same.
// Both paths end in a jump with no frame: to the thunk's runner, or to the recompiled
// function. Aligned so that the paths' place in the cache lines does not change with
// the code around it.
[[gnu::aligned(64)]] void call(CPU& cpu, u64 target) {
  const u64 t = target - kThunkBase;
  if (t < g_thunk_fast_end.load(std::memory_order_acquire)) [[likely]] {
    return run_thunk(cpu, t);
  }
  if (g_frame_trace) [[unlikely]]
    return call_traced(cpu, target);
  dispatch_modules(cpu, target);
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
