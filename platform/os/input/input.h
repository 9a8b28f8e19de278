// Controllers and keyboard as the rest of the runtime reads them: the poller's latest
// snapshot of four players, rumble requests, button prompts and the fast-forward key.
#pragma once
#include <cstdint>
#include <string>

namespace nx::plat {

// One player's pad: bits 0..15 in the console's order (A B X Y StickL StickR L R ZL ZR
// Plus Minus Left Up Right Down); axes -32767..32767, y positive up.
struct PadState {
  std::uint64_t buttons = 0;
  std::int32_t lx = 0, ly = 0, rx = 0, ry = 0;
  bool operator==(const PadState&) const = default;
};

// One snapshot of the poller.
struct PlayerInputs {
  PadState pad[4];
  bool connected[4] = {};
  std::int32_t slot[4] = {-1, -1, -1, -1};  // per player: the gamepad slot feeding it
  std::int32_t family[4] = {};             // per slot: 0 unknown, 1 A-right, 2 Xbox, 3 PlayStation
  std::string name[4];                      // per slot; empty when the slot is empty
};

struct ButtonPromptConfig {
  std::int32_t family = 2;
  std::int32_t bindings[16] = {};
};

// The latest snapshot; starts the poller on first use and waits for its first snapshot.
PlayerInputs sample_players();
// Takes a snapshot now, on the caller's thread, rather than at the poller's next turn:
// the scripted pad's state then reaches the reads that follow its send, however long a
// loaded machine keeps the poller waiting.
void sample_players_now();
// Player 0..3's pad into `out` when connected (else `out` stays), then the filters.
void read_pad_player(unsigned player, PadState& out);
// Player 0 merged into `out`: buttons ORed, axes replaced where player 0's is non-zero.
void read_pad(PadState& out);
bool player_connected(unsigned player);
void controller_names(std::string out[4]);
// Amplitudes 0..1, scaled by the rumble setting; sent by the poller as a 250 ms pulse.
void rumble_player(unsigned player, float low, float high);
void rumble(float low, float high);
ButtonPromptConfig button_prompt_config();
// Tab held with the game window in front.
bool fast_forward();

}  // namespace nx::plat
