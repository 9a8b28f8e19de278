// Replaced functions (host functions registered under guest symbol names), their
// thunk addresses, and guest call dispatch.
#pragma once
#include <string>

#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nx {

// The name of the replaced function this thread is running (hle_current_name).
// Local-exec: the runtime is linked into the executable, and every replaced call
// sets and restores it.
extern constinit __attribute__((tls_model("local-exec"))) thread_local const char* t_missing_name;

// How a thunk runs its function: under the thunk's name as the thread's current name,
// putting the caller's back afterwards. The record is dispatch's own of the thunk.
struct ThunkRecord;
using ThunkFn = void (*)(CPU& cpu, const char* name, const ThunkRecord& record);

// Puts back the thread's current name, also when the call unwinds (a guest long jump,
// a thread's exit).
struct NameRestore {
  const char* saved;
  ~NameRestore() { t_missing_name = saved; }
};

// Puts back no name, also when the call unwinds.
struct NameClear {
  ~NameClear() { t_missing_name = nullptr; }
};

// Runs fn under name, putting back saved afterwards: a replaced function called while
// another one runs.
[[gnu::noinline]] void hle_run_nested(CPU& cpu, const char* name, const char* saved, HostFn fn);

// Sets the name and runs the function, into which the compiler may inline it. Not
// inlined into the runner: the name is then stored after the runner's call has pushed
// its return address next to the caller's, which measured faster in bench_call than
// storing it first (and never slower).
template <HostFn F>
[[gnu::noinline]] void hle_enter(CPU& cpu, const char* name) {
  t_missing_name = name;
  F(cpu);
}

// The thunk runner of one function. Dispatch jumps into the runner, and hle_enter
// either holds the function inlined or jumps into it, so a replaced call's only frame
// beyond the function's is the runner's. Most replaced calls come from guest code outside every replaced
// function: those put back no name, so the runner keeps nothing across the call.
template <HostFn F>
void hle_named(CPU& cpu, const char* name, const ThunkRecord&) {
  if (const char* saved = t_missing_name) [[unlikely]]
    return hle_run_nested(cpu, name, saved, F);
  NameClear clear;
  hle_enter<F>(cpu, name);
}

// A registered function and its thunk runner (null: dispatch runs it through a
// runner of its own).
struct HleFn {
  HostFn function;
  ThunkFn run;
};
template <HostFn F>
inline constexpr HleFn hle_fn{F, hle_named<F>};

// A static registration: enters fn under a guest symbol name; a later registration
// of the same name replaces the earlier one. Registrations give hle_fn<f>; a plain
// function works too, run through a shared runner that looks it up.
class HleRegistrar {
 public:
  HleRegistrar(const char* name, HostFn fn);
  HleRegistrar(const char* name, HleFn fn);
};

struct Thunk {
  std::string name;
  HostFn function;
  ThunkFn run;  // null: the plain runner
};

constexpr u64 kMaxThunks = 65536;
constexpr u64 kThunkStride = 16;

// The registered function of a name, or null.
HostFn hle_lookup(const char* name);

// The thunk address of a name, made on first request; the thunk runs the function
// registered at that moment, or fallback. A name keeps its first thunk.
u64 hle_address_or(const char* name, HostFn fallback);

// hle_address_or(name, the missing-import stub).
u64 hle_address(const char* name);

// The stand-in for imports nobody provides: logs the call and answers 0.
void missing_stub(CPU& cpu);

// The name of the replaced function this thread is running, or null.
const char* hle_current_name();

// The name behind a thunk address, or null past the last thunk / outside the region.
const char* thunk_name(u64 addr);

// The global trace switch (NX_TRACE starting with '1'; set by boot). Set it through
// set_trace: dispatch logs replaced calls only when told.
extern bool g_trace;
void set_trace(bool on);

// Runs the guest code at target on cpu and returns when it returns.
void call(CPU& cpu, u64 target);

// An instruction the recompiler did not translate: never returns.
[[noreturn]] void unimpl(CPU& cpu, u64 pc, const char* text);

// The stack-pointer trace hook: logs and returns.
void trace_sp(CPU& cpu, u64 pc);

// Logs x0..x30 and sp, four registers a line.
void dump_registers(const CPU& cpu);

}  // namespace nx
