// The play tools' state, switch and start-up.
#include "tools/play_state.h"

#include <cstdio>

#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::play {

std::mutex g_lock;
std::vector<Segment> g_script;
bool g_script_on = false;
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
std::atomic<const Shot*> g_shot_pending{nullptr};
DiagFile g_csv;

namespace {

bool set(const char* name) {
  const auto v = plat::env(name);
  return v && !v->empty();
}

}  // namespace

bool active() {
  static const bool on = [] {
    const auto rec = plat::env("NX_INPUT_RECORD");
    return set("NX_INPUT_FRAMES") || set("NX_INPUT_REPLAY") || set("NX_PROBE") || set("NX_PROBE_SCAN") ||
           set("NX_PLAY_SHOTS") || (rec && !rec->empty() && *rec != "1");
  }();
  return on;
}

ScriptFile read_script_file(const std::string& path, std::string& out) {
  out.clear();
  FILE* f = plat::fopen_utf8(path, "rb");
  if (!f) return ScriptFile::missing;
  char block[4096];
  size_t n = 0;
  bool too_large = false;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
    if (out.size() + n > kScriptFileMax) {
      too_large = true;
      break;
    }
    out.append(block, n);
  }
  std::fclose(f);
  if (too_large) {
    log("play: %s: too large", path.c_str());
    out.clear();
    return ScriptFile::too_large;
  }
  return ScriptFile::ok;
}

void init() {
  static bool done = false;
  if (done) return;
  done = true;
  g_t0 = plat::monotonic_ns();
  std::string text;
  const std::string frames = plat::env("NX_INPUT_FRAMES").value_or("");
  if (!frames.empty()) {
    std::string content;
    // A file too large injects nothing rather than its name as a script.
    if (frames[0] != '@' || read_script_file(frames.substr(1), content) != ScriptFile::too_large)
      text = content.empty() ? frames : content;
  }
  const std::string replay = plat::env("NX_INPUT_REPLAY").value_or("");
  if (!replay.empty()) {
    std::string content;
    if (read_script_file(replay, content) != ScriptFile::too_large && content.empty()) log("play: NX_INPUT_REPLAY %s: empty or missing", replay.c_str());
    text += '\n';
    text += content;
  }
  if (!text.empty()) {
    g_script = parse_script(text);
    g_script_on = true;
    size_t items = 0;
    for (const Segment& s : g_script) items += s.items.size();
    log("play: frame script, %zu segments, %zu items", g_script.size(), items);
  }
  record_start();
  const std::string shots = plat::env("NX_PLAY_SHOTS").value_or("");
  if (!shots.empty()) g_shots = parse_shots(shots);
  const std::string probe = plat::env("NX_PROBE").value_or("");
  if (!probe.empty() && g_csv.open(probe, "w", "play: probe log"))
    g_csv.print("frame,t_ms,seg,rel,pad_reads,buttons,lx,ly,scene,course,player,px,py,pz,vx,vy,event,opens,open,mark\n");
}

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
