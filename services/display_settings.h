// The user's display and language choices as the services and the renderer read them:
// the internal-resolution preset, the native render width and the game language.
// Set by the PC settings; read without a lock (each value is one 32-bit word).
#pragma once
#include <atomic>

#include "runtime/types.h"

namespace nx {

// 0 the game chooses; 1..5 1280x720..3840x2160; 6 native; 7..9 960x540, 854x480, 640x360.
extern std::atomic<s32> g_internal_resolution_preset;
// Render width of preset 6 (640..7680).
extern std::atomic<u32> g_native_width;
// Game language index 0..11 (see game_language_code).
extern std::atomic<s32> g_game_language;

constexpr int kGameLanguageCount = 12;

void set_internal_resolution_preset(s32 preset);
u32 internal_resolution_target_width();
void set_native_render_width(u32 width);
void set_game_language(s32 index);
// The language's code text ("en-US", "zh-Hans", ...) packed from the lowest byte up.
u64 game_language_code();
// The code text of a language index; an index outside 0..11 counts as 0.
const char* game_language_text(s32 index);
// A code text packed into a u64, first character in the lowest byte, at most 8 bytes.
u64 pack_language_code(const char* text);

}  // namespace nx
