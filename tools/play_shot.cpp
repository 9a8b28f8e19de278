// Screenshot requests at game events, handed to the frame-dump code without a lock.
#include "tools/play.h"
#include "tools/play_state.h"

namespace nx::play {

bool take_shot(std::string& name) {
  if (!active()) return false;
  const std::string* s = g_shot_pending.exchange(nullptr);
  if (!s) return false;
  name = *s;
  return true;
}

}  // namespace nx::play
