// Stand-ins for entry points of the host table that other parts of the runtime
// define. They are weak: the real definitions replace them at link time.
#include "runtime/gamelib.h"
#include "runtime/loader.h"
#include "runtime/log.h"

namespace nx {

__attribute__((weak)) void svc(CPU& cpu, u32 number, u64 pc) {
  fatal("supervisor call %x at %s: not served in this build", number, describe(pc).c_str());
}

__attribute__((weak)) u64 mrs(CPU& cpu, u32 id) {
  fatal("system register read %x: not served in this build", id);
}

__attribute__((weak)) void msr(CPU& cpu, u32 id, u64 value) {
  fatal("system register write %x: not served in this build", id);
}

}  // namespace nx
