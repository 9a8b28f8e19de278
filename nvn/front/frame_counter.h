// The count of guest presents.
#pragma once
#include <atomic>

#include "runtime/types.h"

namespace nx {

// Advanced once per guest present by the NVN front end; read anywhere without a lock.
extern std::atomic<u64> g_frame;

}  // namespace nx
