// The play tools' shared state: what the pad, file and frame hooks keep between calls.
// Everything here is guarded by g_lock unless it is atomic.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/input/input.h"
#include "tools/diag_file.h"
#include "tools/play_script.h"

namespace nx::play {

// Whether any play switch is set; decided once.
bool active();
// Reads and parses what the switches name, once; called before g_lock is taken.
void prepare();
// The one-time start-up, run under g_lock by the first pad or frame step.
void init();
// The segment-start step for frame f.
void advance_segments(i64 f);
// A file's content for a script or replay, at most kScriptFileMax bytes; empty (and
// logged) when too large or not a regular file (a pipe, a device, a folder), empty when
// missing.
inline constexpr u64 kScriptFileMax = u64(16) << 20;
enum class ScriptFile { ok, missing, too_large, refused };
ScriptFile read_script_file(const std::string& path, std::string& out);
// Records an event; g_lock held.
void fire(Event e);
// Forgets the player object after a stage load or a death; g_lock held.
void forget_player();
// The recorder's steps, g_lock held.
void record_start();
void record_read(const nx::plat::PadState& pad, i64 f);
void record_anchors(i64 f);

using tools::DiagFile;

struct Recorder {
  DiagFile file;
  nx::plat::PadState pad;
  i64 since = -1;
  i64 anchor = 0;
  void flush(i64 now);
};

extern std::mutex g_lock;

// Script and bot.
extern std::vector<Segment> g_script;
extern bool g_script_on;
extern u64 g_seg;
extern i64 g_seg_start;
extern Bot g_bot;
extern const Item* g_bot_item;
extern std::uint32_t g_pad_reads;
extern nx::plat::PadState g_last_pad;
extern u64 g_t0;

// Events and recorder.
extern i64 g_event_frame[kEventCount];
extern i64 g_event_first[kEventCount];
extern bool g_fallback_bot;
extern std::string g_scene, g_course, g_armed;
extern bool g_go_armed;
extern std::string g_pending_events;
extern std::vector<Event> g_rec_pending;
extern std::string g_open;
extern std::uint32_t g_opens;
extern std::string g_marks;
extern Recorder g_rec;
extern i64 g_last_pad_frame;

// Player tracking.
extern float g_track_x[64], g_track_y[64];
extern i64 g_track_n;
extern bool g_player_valid;
extern Layout g_layout;
extern std::atomic<u64> g_player, g_last_player;
extern std::atomic<bool> g_search_wanted;

// Screenshots.
extern std::vector<Shot> g_shots;
extern std::atomic<const Shot*> g_shot_pending;

// The probe log.
extern DiagFile g_csv;

// Appends text to a '|'-joined list.
inline void append_joined(std::string& list, const std::string& text) {
  if (!list.empty()) list += '|';
  list += text;
}

}  // namespace nx::play
