// Arrays the guest hands the NVN entry points: counts and sizes are the guest's word, so
// every array is checked to lie in readable guest memory before it is read, and every
// place the runtime writes an answer to in writable guest memory.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// Whether count elements of `element` bytes at address can be read. When not (the size
// overflows, or some byte is not readable guest memory) logs one line naming `what`
// (the first 20 refusals and every 1000th) and answers false. Count 0 always can.
bool guest_array(const char* what, u64 address, u64 count, u64 element);

// Whether size bytes at address can be written, with the same refusal line and count.
// Size 0 always can.
bool guest_output(const char* what, u64 address, u64 size);

}  // namespace nx::nvn
