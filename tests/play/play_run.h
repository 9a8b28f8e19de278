// A small course the play tests drive through the play hooks the way the input service,
// the file service and the present path do: a player object in guest heap whose x rises
// while right is held (a wall at x 30 stops it unless it jumps) and whose y rises during B.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/input/input.h"

namespace nx::test {

constexpr std::uint64_t kPlayerObject = 0x5000010000, kPlayerVtable = 0x4000001000, kPlayerPos = 0x40;

struct CourseRun {
  int frames = 180;
  int goal_frame = 140;      // the goal jingle opens in this frame; 0: never
  int death_frame = 0;       // the player-down jingle opens in this frame; 0: never
  std::uint64_t held = 0;    // buttons the real controller holds all along
  std::function<void(int frame, const nx::plat::PadState& pad)> on_pad;
  std::function<void(int frame)> after_frame;
};

// Maps the heap piece the player lives in and places the player standing at x 1.
void course_memory();
// Runs the course; the guest frame counter ends at run.frames.
void run_course(const CourseRun& run);
float player_x();
float player_y();

// The log so far (NX_LOG) and whether it holds text; waits for a line when asked.
std::string log_text();
bool log_has(const std::string& text);
bool wait_log(const std::string& text);
std::string file_text(const std::string& path);

// The rows of a comma-separated file (a trailing comma ends with an empty cell), and
// where a header names a column (0, with a test failure, when it names none).
std::vector<std::vector<std::string>> csv(const std::string& path);
size_t column(const std::vector<std::string>& header, const char* name);

}  // namespace nx::test
