// SDL's subsystems start only through here: SDL's own start-up is not thread-safe.
#pragma once
#include <cstdint>

namespace nx::plat {

// Starts the given SDL subsystems (SDL_INIT_* flags) once each; false with the
// reason logged when SDL refuses.
bool sdl_start(std::uint32_t subsystems);

}  // namespace nx::plat
