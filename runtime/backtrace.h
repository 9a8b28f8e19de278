// The guest call chain of a register file, for fatal paths and hang reports.
#pragma once
#include <functional>

#include "runtime/cpu.h"
#include "runtime/memory.h"  // guest_readable, the only memory a diagnostic reads
#include "runtime/types.h"

namespace nx {

// Logs "  at lr ..." and up to 24 frames reached through the frame pointer (x29).
void backtrace(CPU& cpu);

// Reads a word another thread may be writing: diagnostics look at live guest
// registers and stacks without stopping their threads, and accept a torn view.
u64 peek_u64(const void* p);
u32 peek_u32(const void* p);

// Walks the frame-pointer chain from fp: calls visit(index, frame pointer, return
// address) for each frame, at most max_frames, while the frame record lies above
// min_fp in readable guest memory, fp is a multiple of 8 and the return address is
// not 0. With `growing`, the chain also stops unless each next fp lies above the last.
void walk_frames(u64 fp, int max_frames, u64 min_fp, bool growing,
                 const std::function<void(int, u64, u64)>& visit, bool no_wait = false);

}  // namespace nx
