// Game events and the frame-exact recorder.
#include "nvn/front/frame_counter.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tools/play_state.h"

namespace nx::play {

// Stores the latest frame of the event and, while it is still 0, its first frame; the event is
// also queued for this frame's probe row and for the recorder's anchors.
void fire(Event e) {
  const i64 f = i64(nx::g_frame.load(std::memory_order_relaxed));
  g_event_frame[e] = f;
  if (g_event_first[e] == 0) g_event_first[e] = f;
  append_joined(g_pending_events, kEventNames[e]);
  g_rec_pending.push_back(e);
  log("play: event %s at frame %lld (%s)", kEventNames[e], (long long)f, g_course.c_str());
}

void forget_player() {
  g_player.exchange(0);
  g_track_n = 0;
}

void Recorder::flush(i64 now) {
  // Nothing is written when no pad is held, when the file is closed, or when the held pad has not
  // lasted a whole frame.
  if (since >= now || since < 0 || !file.is_open()) return;
  // The start is measured from the last anchor and the length in frames: since 130, anchor 100 and
  // now 145 give press_line(pad, 30, 15).
  const std::string line = press_line(pad, since - anchor, now - since);
  if (!line.empty() && file.write(line.data(), line.size())) file.flush();
  since = -1;
}

void record_start() {
  const auto rec = plat::env("NX_INPUT_RECORD");
  // An empty value, "0" or "1" is not a path; "1" belongs to the time-based recorder.
  if (!rec || rec->empty() || *rec == "1" || *rec == "0") return;
  if (!g_rec.file.open(*rec, "w", "play: recording")) return;
  g_rec.file.print("# Tessarine input recording: game frames (docs/PLAY-TOOLS.md)\n");
  log("play: recording input to %s", rec->c_str());
}

void record_read(const nx::plat::PadState& pad, i64 f) {
  // Only the first read in each frame counts.
  if (f == g_last_pad_frame) return;
  g_last_pad_frame = f;
  if (!g_rec.file.is_open()) return;
  // When the pad changes, the previous run is written up to this frame and a new run starts.
  if (g_rec.since < 0 || !(pad == g_rec.pad)) {
    g_rec.flush(f);
    g_rec.pad = pad;
    g_rec.since = f;
  }
}

void record_anchors(i64 f) {
  for (const Event e : g_rec_pending) {
    if (g_rec.file.is_open()) {
      const i64 s = g_rec.since;
      g_rec.flush(f);
      if (g_rec.file.print("@%s\n", kEventNames[e])) g_rec.file.flush();
      g_rec.anchor = f;
      // A pad that was held starts again at the anchor frame, so its next line is timed from the
      // new anchor.
      if (s >= 0) g_rec.since = f;
    }
    log("play: anchor %s from frame %lld", kEventNames[e], (long long)f);
  }
}

}  // namespace nx::play
