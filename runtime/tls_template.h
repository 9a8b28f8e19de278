// The main module's initialised thread-local data, copied into every thread's block.
#pragma once
#include "runtime/types.h"

namespace nx {

// Copies the guest bytes [start, end) as the template.
void set_tls_template(u64 start, u64 end);
// Copies the template to block + 16 (a new thread's 16 KiB thread-local block).
void init_tls_block(u64 block);

}  // namespace nx
