// Places in the supported game's own code that developer switches of the runtime
// look at. They belong to the game's two supported versions; an entry with offset 0
// is not known for this build and never matches.
#pragma once
#include "runtime/types.h"

namespace nx::game {

// Where a version of the main module keeps its 16:9 aspect constant: the float at
// offset, recognised by the 32-bit words just before and after it and by the image
// being at least min_length bytes long.
struct AspectSite {
  u64 offset;
  u32 before;
  u32 after;
  u64 min_length;
};

inline constexpr AspectSite kTerrainAspectSites[2] = {
    {0, 0, 0, 0},  // version 1.0.0
    {0, 0, 0, 0},  // version 1.2.1
};

// Return addresses in the main module around the game's per-frame callbacks, for
// NX_TRACE_FRAME_CALLBACKS: six named callback sites and the calls they make.
struct CallSite {
  u64 offset;
  const char* name;
};

inline constexpr CallSite kFrameCallbackSites[6] = {
    {0, "vtable+0xe8"},  {0, "vtable+0xf0"},  {0, "vtable+0x70"},
    {0, "vtable+0x110"}, {0, "vtable+0x118"}, {0, "governor-value"},
};
inline constexpr u64 kFrameChildSites[29] = {};

// The main-module offset of the game's widescreen aspect routine, which the stack
// trace hook reports in its own form.
inline constexpr u64 kWidescreenAspectOffset = 0;

// The game's present-interval calls from its main loop and the frame-pacing record its
// x19 points to there: main-module offsets of the two call sites' return addresses, and
// the record's field offsets (u32 maximum interval, two u32 interval limits, u64 last
// frame's duration in 19.2 MHz ticks).
struct IntervalProbeSites {
  u64 call_sites[2];
  u64 max_interval;
  u64 limits[2];
  u64 frame_ticks;
};

inline constexpr IntervalProbeSites kIntervalProbe = {{0, 0}, 0, {0, 0}, 0};


// The first house scene's frame-cap hold: the prefix of the world-map music streams, the
// stage load-info folder and the first house scene's load-info file name (the part of
// the path after the folder). Empty strings never match.
struct SceneNames {
  const char* music_prefix;
  const char* load_info_folder;
  const char* house_load_info;
};

inline constexpr SceneNames kSceneNames = {"", "", ""};

// One replaceable guest function: its main-module offset and its first eight
// instruction words. Offset 0 or all-zero words never match.
struct SiteCode {
  u64 offset;
  u32 words[8];
};

// Quit Game: per supported version ("1.0.0", then "1.2.1") the function that turns a
// pause-menu result name into a result and the title screen's wait-for-a-key step.
struct QuitSites {
  SiteCode pause[2];
  SiteCode title[2];
};

inline constexpr QuitSites kQuitSites = {};

// The seed pickup guard. Per supported version ("1.0.0", then "1.2.1") the rigid-body
// virtual table and the four sites; the sites' words are the same in both versions.
struct SeedVersion {
  u64 rigid_body_vtable;
  u64 off_site, on_site, hit_enter_site, hit_update_site;
};

struct SeedSites {
  SeedVersion versions[2];
  u32 off_words[8], on_words[8], hit_enter_words[8], hit_update_words[8];
  const char* contact_test;   // the contact test's name, for the sites' labels
  const char* seed_names[2];  // the seed item's actor name and its variant's
  // Byte positions of the guest fields read: in a rigid body its tagged name pointer and
  // its owner; in the owner its actor; in an actor its name; in a contact report its
  // other party and its tagged result pointer; in the other party its actor.
  u64 body_name, body_owner, owner_actor, actor_name;
  u64 report_other, report_result, other_actor;
};

inline constexpr SeedSites kSeedSites = {};

// The widescreen camera hook: per supported version ("1.0.0", then "1.2.1") the
// function that takes an orthographic camera object, the return address of the world
// camera's call of it (both main-module offsets) and the function's first four words;
// and the byte position of the camera's four bounds (top, bottom, left, right floats).
struct OrthoSite {
  u64 site;
  u64 caller;
  u32 words[4];
};

// The active-area test: the function that fills the game's active rectangle (x0 points
// to left, top, right, bottom floats and a u8 valid flag) with its first four words; the
// return address of the call it widens by default and the call word just before it; and
// six more callers of the group test (all main-module offsets).
struct RectSites {
  u64 site;
  u32 words[4];
  u64 caller;
  u32 call_word;
  u64 group[6];
};

// Developer probes: the camera's entry function (one expected word), the counted
// function (eight words), and four float pairs in the bss the trace reads.
struct WideProbeSites {
  u64 camera_entry;
  u32 camera_entry_word;
  SiteCode counted;
  u64 live[4];
};

struct WideSites {
  OrthoSite ortho[2];
  u64 camera_bounds;
  RectSites rect;
  WideProbeSites probes;
};

inline constexpr WideSites kWideSites = {};

}  // namespace nx::game

namespace nx::game {

// The play tools' player probe: the guest address of the player class's vtable in the
// main module, the offset of its position floats, and a likely object address to try
// first. A vtable of 0 is not known: the probe stays off unless NX_PROBE_PLAYER names one.
struct PlayerProbe {
  u64 vtable;
  u32 position;
  u64 first_guess;
};

inline constexpr PlayerProbe kPlayerProbe = {0, 0, 0};

// The guest address of the glyph atlas texture the draw trace's glyph probe
// (NX_TRACE_GLYPHS) reads; 0: not known, the probe reports no atlas bytes.
inline constexpr u64 kGlyphAtlasTexture = 0;

}  // namespace nx::game
