/*
 * Builds a small course in guest memory and steps it frame by frame through the play hooks, then
 * reads back the log and CSV files the tools write. course_memory must run before run_course,
 * because the player's position lives in the heap it commits. Each frame hands two identical pad
 * reads to play::pad and moves the player from the pad those hooks return. It then reports the
 * frame's file opens and calls play::frame once the frame counter has moved on. The reading
 * helpers re-read the whole file on every call.
 */
#include "tests/play/play_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "nvn/front/frame_counter.h"
#include "platform/os/plat.h"
#include "runtime/memory.h"
#include "tests/support/wait.h"
#include "tools/play.h"

namespace nx::test {

namespace {

// Three floats at kPlayerObject + kPlayerPos (0x5000010040), x then y then z; they can only be
// written after course_memory has committed the heap.
float* pos() { return reinterpret_cast<float*>(kPlayerObject + kPlayerPos); }

// A goal or death frame replaces the first path but not the music: with a goal at frame 3, the
// goal jingle opens in place of the course info, and the course music still opens.
void opens(int f, const CourseRun& run) {
  const char* path = nullptr;
  std::string second;
  if (f == 1) path = "rom:/tsr_stageinfo/tsr_title.info", second = "rom:/tsr_stream/tsr_bgm_title.bfstm";
  if (f == 2) path = "rom:/tsr_stageinfo/tsr_map1.info", second = "rom:/tsr_stream/tsr_bgm_map1.bfstm";
  if (f == 3) path = "rom:/tsr_stageinfo/tsr_course1.info", second = "rom:/tsr_stream/tsr_bgm_course1,a.bfstm";
  if (run.goal_frame && f == run.goal_frame) path = "rom:/tsr_stream/tsr_jg_end_goal.bfstm";
  if (run.death_frame && f == run.death_frame) path = "rom:/tsr_stream/tsr_jg_down.bfstm";
  if (path) play::file_opened(path);
  if (!second.empty()) play::file_opened(second);
}

}  // namespace

void course_memory() {
  memory_init();
  plat::commit(kHeapBase, 0x200000);
  vm_set(kHeapBase, 0x200000, kMemNormal, kPermR | kPermW);
  // The first 8 bytes of the player object hold kPlayerVtable, which is the value the probe's log
  // line reports finding the player under.
  std::memcpy(reinterpret_cast<void*>(kPlayerObject), &kPlayerVtable, 8);
  pos()[0] = 1;
  pos()[1] = 0;
  pos()[2] = 0;
}

float player_x() { return pos()[0]; }
float player_y() { return pos()[1]; }

void run_course(const CourseRun& run) {
  for (int f = 0; f < run.frames; ++f) {
    // The pad hooks see frame f; the counter moves to f + 1 before play::frame, so after the loop
    // it equals run.frames.
    g_frame.store(u64(f));
    plat::PadState pad, again;
    pad.buttons = run.held;
    again.buttons = run.held;
    play::pad(pad);
    play::pad(again);  // the game reads twice a frame; both reads see the same
    if (run.on_pad) run.on_pad(f, pad);
    float* p = pos();
    // Right (0x4000) adds 1 to x unless that passes the wall at 30 while y is below 2: at x 30 and
    // y 0 it stays at 30, at y 2.5 it reaches 31.
    if (pad.buttons & 0x4000) p[0] = (p[0] + 1 <= 30 || p[1] >= 2) ? p[0] + 1 : p[0];
    // B (0x2) lifts y by 0.5 a frame, otherwise y sinks by 0.5 down to 0; four frames of B reach
    // the height of 2 that clears the wall.
    p[1] = (pad.buttons & 0x2) ? p[1] + 0.5f : std::max(0.0f, p[1] - 0.5f);
    opens(f, run);
    g_frame.store(u64(f + 1));
    play::frame();
    // The search thread finds the player once the course began: wait for it, so both
    // runs see the player from the same frame on.
    if (f == 3) EXPECT_TRUE(wait_log("play: probe found"));
    if (run.after_frame) run.after_frame(f + 1);
  }
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With NX_LOG unset the path is empty, the open fails and the text comes back empty.
std::string log_text() { return file_text(plat::env("NX_LOG").value_or("")); }
bool log_has(const std::string& text) { return log_text().find(text) != std::string::npos; }
bool wait_log(const std::string& text) { return wait_until([&] { return log_has(text); }); }

std::vector<std::vector<std::string>> csv(const std::string& path) {
  // RFC 4180: a quoted cell may hold commas, line ends and doubled quotes.
  const std::string text = file_text(path);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(cell);
      cell.clear();
    } else if (c == '\n') {
      row.push_back(cell);
      rows.push_back(row);
      row.clear();
      cell.clear();
    } else {
      cell += c;
    }
  }
  // A last line without a newline still becomes a row; empty text gives no rows, and a carriage
  // return before a newline stays in the cell.
  if (!cell.empty() || !row.empty()) {
    row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

size_t column(const std::vector<std::string>& header, const char* name) {
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  // An unknown name records a non-fatal failure and answers 0, so the caller goes on reading the
  // first column.
  ADD_FAILURE() << name;
  return 0;
}

}  // namespace nx::test
