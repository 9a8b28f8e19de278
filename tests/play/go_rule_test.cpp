// The "go" event's rule over the player's x, frame by frame.
#include <gtest/gtest.h>

#include <string>

#include "tools/play_events.h"

namespace nx::play {
namespace {

// Runs `frames` ('a'..'z' an x, '-' a frame without the player) through the rule, armed
// from the start; the frame (from 0) at which "go" fired, or -1.
int go_frame(const std::string& frames) {
  GoRule go;
  for (size_t f = 0; f < frames.size(); ++f) {
    if (frames[f] == '-') {
      go.lost();
    } else if (go.read(true, float(frames[f] - 'a' + 1))) {
      return int(f);
    }
  }
  return -1;
}

TEST(PlayGoRule, FiresOnTheFirstMoveAfterTenStillFrames) {
  const struct {
    const char* frames;
    int fired;
  } cases[] = {
      {"aaaaaaaaaaab", 11},    // one frame sets the x, ten more stand on it, then a move
      {"aaaaaaaaaab", -1},     // nine frames still: too few
      {"aaaaaaaaaaaaaaab", 15},
      {"abababababab", -1},    // never still
      {"aaaaa-aaaaaab", -1},   // a frame without the player starts the count again
      {"aaaaa-aaaaaaaaaaab", 17},
      {"bbbbbbbbbbbbbbb", -1}, // standing still alone is no "go"
  };
  for (const auto& c : cases) EXPECT_EQ(go_frame(c.frames), c.fired) << c.frames;
  // Not armed: nothing fires, though the count goes on.
  GoRule go;
  for (int f = 0; f < 12; ++f) EXPECT_FALSE(go.read(false, 5.0f));
  EXPECT_TRUE(go.read(true, 6.0f)) << "armed later, the still frames before count";
}

}  // namespace
}  // namespace nx::play
