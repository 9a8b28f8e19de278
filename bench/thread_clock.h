// The calling thread's processor time: the clock the replay benchmarks time both sides
// in. The device's own threads run the submitted draws on the same pinned cores, and in
// wall time their turns would count against whichever side was recording then.
#pragma once
#include "platform/os/plat.h"
#include "runtime/types.h"

namespace nx::bench {

inline u64 thread_cpu_ns() {
  u64 ns = 0;
  long faults[2], switches[2];
  plat::thread_counters(ns, faults, switches);
  return ns;
}

}  // namespace nx::bench
