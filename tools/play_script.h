// The frame-exact play tools' text forms, apart from state, clocks and files: the
// frame-script language (recordings are scripts too), press timing, bot settings,
// screenshot and probe-layout switches and the recorder's lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/input/input.h"

namespace nx::play {

using i64 = std::int64_t;
using u64 = std::uint64_t;

enum Event : int { kTitle, kMap, kCourse, kGo, kGoal, kDeath, kEventCount };
inline constexpr const char* kEventNames[kEventCount] = {"title", "map", "course", "go", "goal", "death"};
// The event named exactly so, or -1.
int event_named(const std::string& name);

enum ItemKind : std::int32_t { kPress, kSnap, kKeep, kDump, kMark, kBot };

struct Item {
  i64 start = 0;
  i64 length = 1;
  i64 every = 0;
  std::int32_t count = 1;
  std::int32_t kind = kPress;
  u64 buttons = 0;
  bool set_left = false, set_right = false;
  std::int32_t left_x = 0, left_y = 0, right_x = 0, right_y = 0;
  std::string text;
};

struct Segment {
  std::string name = "boot";
  i64 offset = 0;
  std::vector<Item> items;
  // The items' indexes ordered by start, file order among equal starts: the steps walk
  // it instead of every item at every read.
  std::vector<std::uint32_t> by_start;
};

struct ButtonName {
  const char* name;
  u64 bits;
  std::int32_t x, y;
};
inline constexpr ButtonName kButtons[20] = {
    {"A", 0x1, 0, 0},           {"B", 0x2, 0, 0},          {"X", 0x4, 0, 0},        {"Y", 0x8, 0, 0},
    {"L", 0x40, 0, 0},          {"R", 0x80, 0, 0},         {"ZL", 0x100, 0, 0},     {"ZR", 0x200, 0, 0},
    {"PLUS", 0x400, 0, 0},      {"MINUS", 0x800, 0, 0},    {"LS", 0x10, 0, 0},      {"RS", 0x20, 0, 0},
    {"LEFT", 0x1000, -32767, 0}, {"RIGHT", 0x4000, 32767, 0}, {"UP", 0x2000, 0, 32767}, {"DOWN", 0x8000, 0, -32767},
    {"DLEFT", 0x1000, 0, 0},    {"DRIGHT", 0x4000, 0, 0},  {"DUP", 0x2000, 0, 0},   {"DDOWN", 0x8000, 0, 0},
};

// Every piece between separators, empty ones included; trim strips blanks and line ends.
std::vector<std::string> split(const std::string& s, char sep);
std::string trim(const std::string& s);

// Parses a frame script; unreadable items are logged and dropped. The first segment
// is always "boot".
std::vector<Segment> parse_script(const std::string& text);
// One stick value: a fraction when it holds '.', else a raw value; clamped.
std::int32_t stick_value(const std::string& text);

// Whether an occurrence of press `item` covers frame rel of its segment (constant time).
bool press_active(const Item& item, i64 rel);
// The first frame of its segment from which the item presses nothing any more (the
// largest value for a bot, which plays on).
i64 item_end(const Item& item);
// Whether a segment anchored `offset` frames after an event at frame `event` starts
// by frame f, the event being seen since frame `since` (0 = never happened).
bool anchor_due(i64 event, i64 since, i64 offset, i64 f);

struct Bot {
  std::int32_t period = 40, hold = 22;
  bool dash = true;
  i64 last_jump = -1000;
};
// Fresh bot state with a BOT item's "period=..,hold=..,dash=.." applied.
Bot bot_settings(const std::string& text);
// The bot's pad for frame f, given the last positions (ring of 64, n written so far).
void bot_step(Bot& bot, nx::plat::PadState& pad, i64 f, const float* xs, const float* ys, i64 n,
              bool player_valid);

struct Shot {
  std::string name;
  std::int32_t event = -1;
  i64 offset = 0;
  bool taken = false;
  i64 due = 0;  // once armed: the frame whose picture it is
};
// NX_PLAY_SHOTS: "name=event[+offset],..."; unreadable parts are logged and skipped.
std::vector<Shot> parse_shots(const std::string& text);

struct Layout {
  u64 vt = 0;
  std::uint32_t pos = 0, vel = 0;
};
// NX_PROBE_PLAYER: "vt=..,pos=..,vel=.." in hexadecimal over the given defaults.
Layout parse_layout(const std::string& text, Layout defaults);

// The recorder's press line for a state held `length` frames from `start`; empty for
// a state with no button and no stick.
std::string press_line(const nx::plat::PadState& pad, i64 start, i64 length);

}  // namespace nx::play
