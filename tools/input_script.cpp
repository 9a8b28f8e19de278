// The time-based input script and recorder for player 0 (NX_INPUT_SCRIPT, and
// NX_INPUT_RECORD exactly "1"), timed in seconds from the first poll.
#include "tools/input_script.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "tools/input_script_text.h"

namespace nx::plat {

namespace {

struct Switches {
  std::optional<std::string> script;
  bool record = false;
};

const Switches& switches() {
  static const Switches s = [] {
    Switches r;
    r.script = env("NX_INPUT_SCRIPT");
    std::optional<std::string> rec = env("NX_INPUT_RECORD");
    // Any other non-empty value belongs to the frame-exact recorder.
    r.record = rec && *rec == "1";
    return r;
  }();
  return s;
}

// Every thread that polls player 0 comes through here: one at a time, so a press that
// ends is written once.
void record(const PadState& pad, double t) {
  static std::mutex lock;
  static bool ready = false;
  static FILE* file = nullptr;
  static RecordState state;
  std::lock_guard<std::mutex> hold(lock);
  if (!ready) {
    ready = true;
    file = fopen_utf8(data_root() + "/input_record.txt", "w");
  }
  if (!file) return;
  const std::string entries = record_input_step(state, pad, t);
  if (entries.empty()) return;
  std::fwrite(entries.data(), 1, entries.size(), file);
  std::fflush(file);
}

// Either switch on, as first read: 0 before, then 1 off or 2 on (the static's guard
// stays out of the pad read).
std::atomic<std::uint8_t> g_active{0};

__attribute__((noinline)) bool read_switches() {
  const bool on = switches().script || switches().record;
  g_active.store(on ? 2 : 1, std::memory_order_relaxed);
  return on;
}

// Out of line, so that the switched-off path is one flag test.
__attribute__((noinline)) void run(PadState& pad) {
  if (g_active.load(std::memory_order_relaxed) == 0 && !read_switches()) return;
  const Switches& s = switches();
  static const std::uint64_t start = monotonic_ns();
  const double t = double(monotonic_ns() - start) / 1e9;
  // The recorder sees the pad as the player left it, never the injected presses.
  if (s.record) record(pad, t);
  if (s.script) {
    static const std::vector<ScriptPress> script = parse_input_script(*s.script);
    apply_input_script(script, t, pad);
  }
}

}  // namespace

bool input_recording() { return switches().record; }

void input_script(PadState& pad) {
  if (g_active.load(std::memory_order_relaxed) != 1) run(pad);
}

}  // namespace nx::plat
