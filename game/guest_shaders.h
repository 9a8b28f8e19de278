// Fragment shaders of the supported game that developer switches and ultrawide rules
// look at, by their 16-character keys. Placeholders until the game's own are known:
// no shader the game loads has these keys.
#pragma once

namespace nx::game {

// The ultrawide map's composite: a switch replaces it with a magenta proxy or forces its
// depth select to the visible branch, and its horizontal sampling reciprocal is narrowed
// on widened targets.
inline constexpr char kMapCompositeFs[] = "9c41e07d2b5a36f8";
// The shadowed scene's shader: a switch replaces it with a view of its shadow coordinate,
// drawn unblended into every channel.
inline constexpr char kShadowedFs[] = "5e0b3a9d71c28f46";

static_assert(sizeof(kMapCompositeFs) == 17 && sizeof(kShadowedFs) == 17);

}  // namespace nx::game

namespace nx::game {

// The shadow pass the shadow-aux probe (NX_TRACE_SHADOW_AUX) follows: its vertex and
// fragment keys and the name of the binding whose textures it reports. Placeholders
// like the keys above.
inline constexpr char kShadowAuxVs[] = "3d7a91c05e28b46f";
inline constexpr char kShadowAuxFs[] = "b84f0e6a2c1d9573";
inline constexpr char kShadowAuxBinding[] = "shadow_aux";

static_assert(sizeof(kShadowAuxVs) == 17 && sizeof(kShadowAuxFs) == 17);

}  // namespace nx::game
