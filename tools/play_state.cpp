// The play tools' state, switch and start-up.
#include "tools/play_state.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/os/file_read.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::play {

// Held by the pad and frame steps around every non-atomic global defined below; init() and
// advance_segments expect it already taken.
std::mutex g_lock;
std::vector<Segment> g_script;
bool g_script_on = false;
// Index into g_script of the segment now running; g_seg_start is the frame it began at, and
// advance_segments moves both forward together, never back.
u64 g_seg = 0;
i64 g_seg_start = 0;
Bot g_bot;
const Item* g_bot_item = nullptr;
std::uint32_t g_pad_reads = 0;
nx::plat::PadState g_last_pad;
u64 g_t0 = 0;
i64 g_event_frame[kEventCount] = {};
i64 g_event_first[kEventCount] = {};
bool g_fallback_bot = false;
std::string g_scene, g_course, g_armed;
bool g_go_armed = false;
std::string g_pending_events;
std::vector<Event> g_rec_pending;
std::string g_open;
std::uint32_t g_opens = 0;
std::string g_marks;
Recorder g_rec;
i64 g_last_pad_frame = -1;
float g_track_x[64] = {}, g_track_y[64] = {};
i64 g_track_n = 0;
bool g_player_valid = false;
Layout g_layout;
std::atomic<u64> g_player{0}, g_last_player{0};
std::atomic<bool> g_search_wanted{false};
std::vector<Shot> g_shots;
// A shot waiting to be taken; take_shot swaps it to null with compare_exchange_strong, so of two
// threads holding the same pointer only one gets its name.
std::atomic<const Shot*> g_shot_pending{nullptr};
DiagFile g_csv;

namespace {

// True only for a variable that exists and is non-empty, so a switch set to an empty string counts
// as off.
bool set(const char* name) {
  const auto v = plat::env(name);
  return v && !v->empty();
}

// NX_INPUT_RECORD names the frame-exact recorder's file; "1" is the time-based
// recorder's switch and "0" (or nothing) means off.
bool records_frames(const std::optional<std::string>& rec) { return rec && !rec->empty() && *rec != "1" && *rec != "0"; }

}  // namespace

bool active() {
  // The function-local static runs the lambda at the first call only; switches changed in the
  // environment afterwards leave the answer as it was.
  static const bool on = [] {
    return set("NX_INPUT_FRAMES") || set("NX_INPUT_REPLAY") || set("NX_PROBE") || set("NX_PROBE_SCAN") ||
           set("NX_PLAY_SHOTS") || records_frames(plat::env("NX_INPUT_RECORD"));
  }();
  return on;
}

// Only a refused read is logged; its error text picks too_large when it starts with "larger than"
// (rfind at 0 is a prefix test), else refused.
ScriptFile read_script_file(const std::string& path, std::string& out) {
  std::string error;
  switch (plat::read_small_file(path, kScriptFileMax, out, error)) {
    case plat::SmallRead::ok: return ScriptFile::ok;
    case plat::SmallRead::missing: return ScriptFile::missing;
    case plat::SmallRead::refused: break;
  }
  if (error.rfind("larger than", 0) == 0) {
    log("play: %s: too large", path.c_str());
    return ScriptFile::too_large;
  }
  log("play: %s: not read (%s)", path.c_str(), error.c_str());
  return ScriptFile::refused;
}

namespace {

// What the switches ask for, read and parsed once before the first step takes g_lock:
// a large script must not hold up the pad reads of other threads.
struct Loaded {
  std::vector<Segment> script;
  bool script_on = false;
  std::vector<Shot> shots;
};
Loaded g_loaded;
std::once_flag g_load_once;

bool unreadable(ScriptFile r) { return r == ScriptFile::too_large || r == ScriptFile::refused; }

// NX_INPUT_FRAMES is the script itself or, after a leading '@', a file name; when that file is
// missing or empty, content stays empty and the switch's own text, '@' included, becomes the
// script.
Loaded load() {
  Loaded l;
  std::string text;
  const std::string frames = plat::env("NX_INPUT_FRAMES").value_or("");
  if (!frames.empty()) {
    std::string content;
    // A file too large or unreadable injects nothing rather than its name as a script.
    if (frames[0] != '@' || !unreadable(read_script_file(frames.substr(1), content)))
      text = content.empty() ? frames : content;
  }
  const std::string replay = plat::env("NX_INPUT_REPLAY").value_or("");
  if (!replay.empty()) {
    std::string content;
    if (!unreadable(read_script_file(replay, content)) && content.empty())
      log("play: NX_INPUT_REPLAY %s: empty or missing", replay.c_str());
    // The newline goes in even when the replay file gave nothing, so a set NX_INPUT_REPLAY always
    // leaves text non-empty and turns script_on on; frames and replay text are parsed as one
    // script.
    text += '\n';
    text += content;
  }
  if (!text.empty()) {
    l.script = parse_script(text);
    l.script_on = true;
    size_t items = 0;
    for (const Segment& s : l.script) items += s.items.size();
    log("play: frame script, %zu segments, %zu items", l.script.size(), items);
  }
  const std::string shots = plat::env("NX_PLAY_SHOTS").value_or("");
  if (!shots.empty()) l.shots = parse_shots(shots);
  return l;
}

}  // namespace

// call_once lets the first caller run load() while callers arriving at the same time wait for it;
// later calls return at once.
void prepare() {
  std::call_once(g_load_once, [] { g_loaded = load(); });
}

void init() {
  // A plain static flag: the rule that init runs under g_lock is what keeps two first steps from
  // both running it.
  static bool done = false;
  if (done) return;
  done = true;
  prepare();
  g_t0 = plat::monotonic_ns();
  g_script = std::move(g_loaded.script);
  g_script_on = g_loaded.script_on;
  g_shots = std::move(g_loaded.shots);
  record_start();
  const std::string probe = plat::env("NX_PROBE").value_or("");
  if (!probe.empty() && g_csv.open(probe, "w", "play: probe log"))
    g_csv.print("frame,t_ms,seg,rel,pad_reads,buttons,lx,ly,scene,course,player,px,py,pz,vx,vy,event,opens,open,mark\n");
}

// Several segments can start in one frame: the loop advances while the next is due and stops at
// the first that is not, so a segment named neither boot, frame nor a known event never starts and
// holds back all after it. Example: a "frame" segment with offset 120 stays waiting at f 119 and
// becomes current at f 120 with g_seg_start 120.
void advance_segments(i64 f) {
  while (g_seg + 1 < g_script.size()) {
    const u64 next = g_seg + 1;
    const Segment& s = g_script[next];
    bool starts = false;
    if (s.name == "boot") starts = true;
    else if (s.name == "frame") starts = f >= s.offset;
    else if (const int e = event_named(s.name); e >= 0)
      starts = anchor_due(g_event_frame[e], g_seg_start, s.offset, f);
    if (!starts) return;
    g_seg = next;
    g_seg_start = f;
    log("play: segment %zu (@%s) starts at frame %lld", size_t(next), s.name.c_str(), (long long)f);
  }
}

}  // namespace nx::play
