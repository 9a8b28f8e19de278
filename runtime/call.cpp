// Guest call dispatch: every branch that leaves a recompiled function comes here.
#include <cstdlib>
#include <cstring>

#include "runtime/backtrace.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx {

namespace detail {
const Thunk* thunk_at(u64 addr);
void run_thunk(CPU& cpu, const Thunk& t);
}  // namespace detail

bool g_trace = false;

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

[[noreturn]] static void call_into_middle(CPU& cpu, u64 target) {
  dump_registers(cpu);
  backtrace(cpu);
  fatal("call into the middle of a function: %s (lr %s)", describe(target).c_str(),
        describe(cpu.x[30]).c_str());
}

void call(CPU& cpu, u64 target) {
  for (u64 i = 0; i < g_fast_count; ++i) {
    const FastModule& m = g_fast[i];
    u64 d = target - m.base;
    if (d < m.text_size) {
      HostFn fn = m.table[d >> 2];
      if (!fn) call_into_middle(cpu, target);
      fn(cpu);
      return;
    }
  }
  if (const Thunk* t = detail::thunk_at(target)) {
    if (g_trace) log("hle %s", t->name.c_str());
    detail::run_thunk(cpu, *t);
    return;
  }
  fatal("call to %llx (%s), lr %s", (unsigned long long)target, describe(target).c_str(),
        describe(cpu.x[30]).c_str());
}

void unimpl(CPU& cpu, u64 pc, const char* text) {
  dump_registers(cpu);
  backtrace(cpu);
  fatal("unimplemented instruction at %s: %s (lr %s)", describe(pc).c_str(), text ? text : "?",
        describe(cpu.x[30]).c_str());
}

void trace_sp(CPU& cpu, u64 pc) {
  log("sp %llx x19 %llx at %s", (unsigned long long)cpu.sp, (unsigned long long)cpu.x[19],
      describe(pc).c_str());
}

}  // namespace nx
