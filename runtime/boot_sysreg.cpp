// System-register reads and writes of recompiled code (the host table's mrs and msr).
#include "runtime/gamelib.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/log.h"

namespace nx {

u64 mrs(CPU& cpu, u32 id) {
  switch (id) {
    case 0xC000: return 0x411FD071;  // MIDR_EL1
    case 0xD801: return 0x8444C004;  // CTR_EL0
    case 0xD807: return 4;           // DCZID_EL0
    case 0xDF00: return 19200000;    // CNTFRQ_EL0
    case 0xDF01:                     // CNTPCT_EL0
    case 0xDF02: return system_tick();  // CNTVCT_EL0
    default:
      log("mrs %#x at lr %s", id, describe(cpu.x[30]).c_str());
      return 0;
  }
}

void msr(CPU& cpu, u32 id, u64 value) {
  log("msr %#x = %llx at lr %s", id, (unsigned long long)value, describe(cpu.x[30]).c_str());
}

}  // namespace nx
