// The textures placed in each memory pool, for the pool's flush.
#pragma once
#include <map>
#include <set>

#include "runtime/types.h"

namespace nx::nvn {

// Pool address -> texture addresses (or kept keys). Callers hold the registry lock
// exclusively.
std::map<u64, std::set<u64>>& pool_textures();

}  // namespace nx::nvn
