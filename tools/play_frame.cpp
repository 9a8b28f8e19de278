// The play tools' per-present step: player tracking, segment starts, screenshots at
// events, marks and scan steps, the probe row and the recorder's anchors.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/guest_content.h"
#include "game/guest_sites.h"
#include "nvn/front/frame_counter.h"
#include "platform/os/plat.h"
#include "platform/os/process_memory.h"
#include "runtime/log.h"
#include "tools/play.h"
#include "tools/play_events.h"
#include "tools/play_scan.h"
#include "tools/play_state.h"

namespace nx::play {

namespace {

constexpr u64 kObjBefore = 4096, kObjBytes = 12288;

struct Read {
  bool valid = false;
  u64 player = 0;
  float px = 0, py = 0, pz = 0, vx = 0, vy = 0;
};

bool in_course() {
  return (g_scene == "loading" && g_course.rfind(game::kContentNames.course_stages, 0) == 0) || g_scene == "course";
}

Read read_player(bool course) {
  Read r;
  u64 p = g_player.load();
  if (course && p == 0 && g_layout.vt != 0) {
    const u64 guess = g_last_player.load();
    u64 word = 0;
    if (plat::read_memory(guess, &word, 8) && word == g_layout.vt) {
      g_player.exchange(guess);
      p = guess;
    }
  }
  if (p == 0 || g_layout.vt == 0) return r;
  u64 word = 0;
  if (plat::read_memory(p, &word, 8) && word == g_layout.vt) {
    float xyz[3] = {};
    const bool read = plat::read_memory(p + g_layout.pos, xyz, 12);
    if (read) r.px = xyz[0], r.py = xyz[1], r.pz = xyz[2];
    r.valid = read && std::isfinite(xyz[0]);
  }
  if (g_layout.vel != 0) {
    float v[2] = {};
    if (plat::read_memory(p + g_layout.vel, v, 8)) r.vx = v[0], r.vy = v[1];
  }
  if (r.valid) r.player = p;
  return r;
}

void first_step() {
  const game::PlayerProbe& d = game::kPlayerProbe;
  g_layout = parse_layout(plat::env("NX_PROBE_PLAYER").value_or(""), Layout{d.vtable, d.position, 0});
  g_last_player.store(d.first_guess);
  if (g_layout.vt != 0) start_search();
}

void dump_object(i64 f, const Read& r) {
  static DiagFile obj;
  static bool opened = false;
  static unsigned char buf[8 + kObjBytes];
  if (!opened) {
    opened = true;
    const std::string path = plat::env("NX_PROBE_OBJ").value_or("");
    if (!path.empty()) obj.open(path, "wb", "play: object dump");
  }
  if (!r.valid || !obj.is_open() || r.player < kObjBefore) return;
  if (!plat::read_memory(r.player - kObjBefore, buf + 8, kObjBytes)) return;
  const std::int64_t le = f;  // the host is little-endian
  std::memcpy(buf, &le, 8);
  // Each frame grows the file by 12 KiB: the free space is checked at every flush.
  if (obj.write(buf, sizeof buf)) obj.flush();
}

// Arms the shot due at the next frame: this frame's picture went to the present before
// this step, and with the replay thread it may still be drawn after it. A shot whose
// frame has already been shown takes the next picture.
void arm_shot(i64 f) {
  if (g_shot_pending.load() != nullptr) return;
  for (Shot& s : g_shots) {
    if (s.taken || s.event < 0) continue;
    const i64 first = g_event_first[s.event];
    i64 due = 0;
    if (first == 0 || __builtin_add_overflow(first, s.offset, &due) || due > f + 1) continue;
    s.taken = true;
    s.due = std::max(due, f + 1);
    g_shot_pending.exchange(&s);
    return;
  }
}

// Where the frame step stands in the segment's items ordered by start.
struct Due {
  u64 seg = ~u64(0);
  i64 seg_start = 0, rel = 0;
  size_t next = 0;
};
Due g_due;

void run_items(i64 f) {
  if (!g_script_on || g_seg >= g_script.size()) return;
  const i64 rel = f - g_seg_start;
  const Segment& seg = g_script[g_seg];
  if (g_due.seg != g_seg || g_due.seg_start != g_seg_start || rel < g_due.rel) g_due = Due{g_seg, g_seg_start, rel, 0};
  g_due.rel = rel;
  while (g_due.next < seg.by_start.size() && seg.items[seg.by_start[g_due.next]].start < rel) ++g_due.next;
  for (size_t k = g_due.next; k < seg.by_start.size(); ++k) {
    const Item& item = seg.items[seg.by_start[k]];
    if (item.start != rel) break;
    switch (item.kind) {
      case kMark:
        append_joined(g_marks, item.text);
        log("play: mark %s at frame %lld", item.text.c_str(), (long long)f);
        break;
      case kSnap: scan_snap(u64(f)); break;
      case kKeep: scan_keep(item.text, u64(f)); break;
      case kDump: scan_dump(u64(f)); break;
      default: break;
    }
  }
}

// One probe-log cell: quoted, its quotes doubled, when it holds a comma, a quote or a
// line end.
std::string cell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

void probe_row(i64 f, const Read& r) {
  if (!g_csv.is_open()) return;
  std::string open = g_open;
  for (char& c : open)
    if (c == ',') c = ';';
  g_csv.print("%lld,%.3f,%zu,%lld,%u,%llx,%d,%d,%s,%s,%llx,%.3f,%.3f,%.3f,%.4f,%.4f,%s,%u,%s,%s\n", (long long)f,
              double(plat::monotonic_ns() - g_t0) / 1e6, size_t(g_seg), (long long)(f - g_seg_start), g_pad_reads,
              (unsigned long long)g_last_pad.buttons, g_last_pad.lx, g_last_pad.ly, cell(g_scene).c_str(),
              cell(g_course).c_str(), (unsigned long long)r.player, r.px, r.py, r.pz, r.vx, r.vy,
              cell(g_pending_events).c_str(), g_opens, cell(open).c_str(), cell(g_marks).c_str());
  if (f % 60 == 0) g_csv.flush();
}

__attribute__((noinline)) void run() {
  prepare();
  std::lock_guard<std::mutex> hold(g_lock);
  init();
  static bool started = false;
  static i64 next_search = 0;
  static GoRule go;
  if (!started) {
    started = true;
    first_step();
  }
  const i64 f = i64(nx::g_frame.load(std::memory_order_relaxed));
  const bool course = in_course();
  const Read r = read_player(course);
  g_player_valid = r.valid;
  dump_object(f, r);
  if (r.valid) {
    g_track_x[g_track_n % 64] = r.px;
    g_track_y[g_track_n % 64] = r.py;
    g_track_n += 1;
    if (go.read(g_go_armed, r.px)) {
      fire(kGo);
      g_go_armed = false;
    }
  } else {
    if (course && g_layout.vt != 0 && f >= next_search) {
      g_search_wanted.exchange(true);
      next_search = f + 120;
    }
    go.lost();
  }
  if (g_script_on) advance_segments(f);
  arm_shot(f);
  run_items(f);
  probe_row(f, r);
  record_anchors(f);
  g_pad_reads = 0;
  g_opens = 0;
  g_rec_pending.clear();
  g_open.clear();
  g_marks.clear();
  g_pending_events.clear();
}

}  // namespace

void frame() {
  if (!active()) return;
  run();
}

}  // namespace nx::play
