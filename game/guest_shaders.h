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
