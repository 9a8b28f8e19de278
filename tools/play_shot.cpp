// Screenshot requests at game events, handed to the frame-dump code without a lock.
#include "tools/play.h"
#include "tools/play_state.h"

namespace nx::play {

bool take_shot(std::string& name, std::uint64_t frame) {
  if (!active()) return false;
  const Shot* s = g_shot_pending.load();
  if (!s || (frame != 0 && i64(frame) < s->due)) return false;
  if (!g_shot_pending.compare_exchange_strong(s, nullptr)) return false;
  name = s->name;
  return true;
}

}  // namespace nx::play
