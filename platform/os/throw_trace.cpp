// The throw tracer: the program's own __cxa_throw stands in front of the C++ runtime's,
// logs the host stack of every throw while tracing is on, and hands the throw on.
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <string>
#include <typeinfo>

#include "platform/os/crash.h"
#include "runtime/log.h"

namespace {

std::atomic<bool> g_throw_trace{false};

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrow real_cxa_throw() {
  static const CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

void trace_throw() {
  void* frames[24];
  int n = backtrace(frames, 24);
  std::string text = "C++ throw, host stack:";
  for (int i = 0; i < n; ++i) text += " " + nx::plat::host_where(reinterpret_cast<std::uint64_t>(frames[i]));
  nx::log("%s", text.c_str());
}

}  // namespace

namespace nx::plat {

void install_throw_tracer() {
  real_cxa_throw();
  g_throw_trace.store(true);
}

}  // namespace nx::plat

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  if (g_throw_trace.load(std::memory_order_relaxed)) trace_throw();
  real_cxa_throw()(object, type, destroy);
  __builtin_unreachable();
}
