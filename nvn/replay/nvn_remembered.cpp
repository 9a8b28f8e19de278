#include "nvn/replay/nvn_remembered.h"

#include "platform/os/plat.h"

namespace nx::nvn::replay {

u64 g_remembered = 0;
u64 g_remembered_made = 0;

bool remembered_draws_on() {
  static const bool on = !plat::env("NX_REMEMBER_DRAWS").value_or("").starts_with('0');
  return on;
}

}  // namespace nx::nvn::replay
