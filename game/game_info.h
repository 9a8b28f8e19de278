// The constant description of the supported game.
#pragma once
#include "runtime/types.h"

namespace nx::game {

struct Info {
  const char* short_name;    // "orbel"
  const char* title;         // the window title and the Vulkan application name
  u64 program_id;            // the guest title's program id
  const char* app_id;        // a reverse-domain identifier of this program
  const char* save_folder;   // the default data folder when the program's own is unknown
  u64 system_resource_size;  // answered to the guest's info queries
};
static_assert(sizeof(Info) == 48);

inline constexpr Info kInfo{
    "orbel", "Tarrowfell Orbel", 0x0100F3A00B7E4000ull, "io.tessarine.orbel", "private/orbel", 0x1000000,
};

}  // namespace nx::game
