// The play tools' texts on hostile input: the first byte picks the frame script (a
// recording is one too), NX_PLAY_SHOTS or NX_PROBE_PLAYER; the rest is the text. Each
// parsed script is then stepped at frames near both ends, as the pad and frame hooks do.
// A script is read back from a file first, as the tools read one.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/file_input.h"
#include "tools/play_script.h"

using namespace nx::play;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      // A script or recording comes from a file (NX_INPUT_FRAMES=@FILE, NX_INPUT_REPLAY).
      const auto script = parse_script(nx::fuzz::through_file("play_scripts_fuzz", text, u64(16) << 20));
      for (const Segment& s : script) {
        for (i64 f : {i64(0), i64(1), i64(1000), i64(LLONG_MAX - 1), i64(LLONG_MAX)}) {
          (void)anchor_due(f, 0, s.offset, f);
          nx::plat::PadState pad;
          for (const Item& item : s.items) {
            if (item.kind == kPress && press_active(item, f)) pad.buttons |= item.buttons;
            if (item.kind == kBot) {
              Bot bot = bot_settings(item.text);
              float xs[64] = {}, ys[64] = {};
              bot_step(bot, pad, f, xs, ys, 16, true);
            }
          }
          (void)press_line(pad, f, f);
        }
      }
      break;
    }
    case 1: (void)parse_shots(text); break;
    default: (void)parse_layout(text, Layout{}); break;
  }
  return 0;
}
