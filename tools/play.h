// The play tools' hooks that other subsystems call.
#pragma once
#include <cstdint>
#include <string>

namespace nx::plat {
struct PadState;
}

namespace nx::play {

// Told of every guest file opened successfully (the path as the game passed it);
// called with the file-system lock held, so it must not call file functions.
void file_opened(const std::string& guest_path);

// Player 0's pad as the input service read it; the frame-exact script, replay or bot
// input replaces or overlays it while the tools are active.
void pad(nx::plat::PadState& pad);

// The per-present step, after the frame counter has advanced.
void frame();

// A screenshot asked for at a game event and due by `frame` (the guest frame whose
// picture is being presented; 0 when not known) and not yet taken: its name; false when
// none.
bool take_shot(std::string& name, std::uint64_t frame);

}  // namespace nx::play
