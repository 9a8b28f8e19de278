// The data folder's readiness: whether Play may start the game or the setup must run.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/kit.h"

namespace nx::launcher {

struct Status {
  std::int32_t code = 1;  // 0 ready; 1 an output is missing; 2 the game code must be rebuilt
  std::string version;    // the game version the data folder was built from
  std::string message;    // empty when ready; else the missing step or the rebuild's reason
};

// The status of the current data folder; a kit other than the one that built the
// folder needs a rebuild only when the game library there no longer binds.
Status check_status(const Kit& kit);

}  // namespace nx::launcher
