// NVN entry points by name, calls into the guest's own NVN driver, and the NVN trace
// file "nvn_trace.txt".
#pragma once
#include <initializer_list>

#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nx::nvn {

// The guest driver's own function for name (through its nvnBootstrapLoader), 0 when
// there is none. Cached per name.
u64 real_proc(CPU& cpu, const char* name);

// Runs guest code at address on cpu with args in x0, x1, ...; x0..x30 are as before
// afterwards. Returns the guest's x0.
u64 guest_call(CPU& cpu, u64 address, std::initializer_list<u64> args);
// The same for a guest function answering a float: returns v0's low lane; v0 is
// restored too.
float guest_call_f(CPU& cpu, u64 address, std::initializer_list<u64> args);

// The calling thread's own 4 KiB guest page for the out-parameters of guest getters
// (host and guest address are the same). size is what the caller uses, at most 4096.
void* scratch(CPU& cpu, u64 size);

// Writes the per-name call counts of the traced stubs and closes the trace file. The
// process ends with _exit, so its orderly exit calls this.
void write_trace_summary();

}  // namespace nx::nvn
