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
// The caller holds a MemoryUse from the check until its last read: asked on a thread
// that holds none, the answer could be gone before the read, so it is a refusal too.
bool guest_array(const char* what, u64 address, u64 count, u64 element);

// Whether size bytes at address can be written, with the same refusal line and count,
// under the same rule. Size 0 always can.
bool guest_output(const char* what, u64 address, u64 size);

}  // namespace nx::nvn
