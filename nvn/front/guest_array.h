// Arrays the guest hands the NVN entry points: counts and sizes are the guest's word, so
// every array is checked to lie in readable guest memory before it is read, and every
// place the runtime writes an answer to in writable guest memory.
#pragma once
#include "runtime/cpu.h"
#include "runtime/memory.h"
#include "runtime/types.h"

namespace nx::nvn {

// Whether count elements of `element` bytes at address can be read. When not (the size
// overflows, or some byte is not readable guest memory) logs one line naming `what`
// (the first 20 refusals and every 1000th) and answers false. Count 0 always can.
// The caller holds a MemoryUse from the check until its last read (see `held`).
bool guest_array(const char* what, u64 address, u64 count, u64 element);

// Whether size bytes at address can be written, with the same refusal line and count.
// Size 0 always can.
bool guest_output(const char* what, u64 address, u64 size);

// An entry point that checks guest memory and then reads it, run with guest memory held:
// another guest thread's unmap or heap shrink waits until it returns instead of releasing
// the bytes under it. Only for entry points that never sleep on other guest threads.
template <HostFn F>
void held(CPU& cpu) {
  MemoryUse use;
  F(cpu);
}

}  // namespace nx::nvn
