// The event rules over a set of content names, for the file hook and its tests.
#pragma once
#include <cstdint>
#include <string>

namespace nx::game {
struct ContentNames;
}

namespace nx::play {

// One successful guest file open seen by the rules; g_lock held.
void file_event(const game::ContentNames& names, const std::string& path);

// The "go" rule over the player's x in the frames that read it: once armed, the first move
// after at least 10 frames on one x.
struct GoRule {
  std::int32_t still = 0;
  float still_x = 0;
  // A frame that read the player at `px`; true when "go" fires (the caller disarms it).
  bool read(bool armed, float px) {
    if (armed && still >= 10 && px != still_x) return true;
    still = px == still_x ? still + 1 : 0;
    still_x = px;
    return false;
  }
  // A frame that did not read the player.
  void lost() { still = 0; }
};

}  // namespace nx::play
