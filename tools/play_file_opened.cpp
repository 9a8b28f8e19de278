// File-open notices: stage loads and streamed music and jingles become game events.
#include <cstring>

#include "game/guest_content.h"
#include "nvn/front/frame_counter.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tools/play.h"
#include "tools/play_events.h"
#include "tools/play_state.h"

namespace nx::play {

namespace {

// rfind from position 0 only tests whether s begins with prefix.
bool begins(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The text after "/folder/" in path; false when the folder is not in it.
bool after_folder(const std::string& path, const char* folder, std::string& rest) {
  // Uses the first "/folder/" in the path; rest is everything after it, so "x/stage/abc.bin" with
  // folder "stage" gives "abc.bin".
  const std::string key = std::string("/") + folder + "/";
  const size_t at = path.find(key);
  if (at == std::string::npos) return false;
  rest = path.substr(at + key.size());
  return true;
}

void died() {
  fire(kDeath);
  g_armed = "course";
  forget_player();
  // Read once, at the first death.
  static bool fallback = plat::env("NX_PLAY_FALLBACK").value_or("") == "bot";
  // The bot takes over at most once, and only when NX_PLAY_FALLBACK is "bot" and a script is
  // running.
  if (!fallback || !g_script_on || g_fallback_bot) return;
  g_fallback_bot = true;
  g_bot = Bot{};
  append_joined(g_marks, "fallback_bot");
  log("play: the replay died at frame %llu: the bot plays from here (NX_PLAY_FALLBACK=bot)",
      (unsigned long long)nx::g_frame.load(std::memory_order_relaxed));
}

}  // namespace

void file_event(const game::ContentNames& names, const std::string& path) {
  // g_opens counts this frame's opens, since the frame step resets it to 0, and g_open keeps the
  // first path opened in the frame.
  if (g_opens++ == 0) g_open = path;
  std::string rest;
  if (after_folder(path, names.stage_folder, rest)) {
    // The stage name is rest up to its first '.', or all of rest when it has no dot.
    const std::string stage = rest.substr(0, rest.find('.'));
    g_course = stage;
    // The stage arms the kind of music that will mark its scene as started; any other stage
    // disarms.
    if (stage == names.title_stage) g_armed = "title";
    else if (begins(stage, names.map_stages)) g_armed = "map";
    else if (begins(stage, names.course_stages)) g_armed = "course";
    else g_armed.clear();
    g_scene = "loading";
    forget_player();
    return;
  }
  if (!after_folder(path, names.stream_folder, rest)) return;
  if (begins(rest, names.jingles))
    log("play: jingle %s at frame %llu", rest.c_str(), (unsigned long long)nx::g_frame.load(std::memory_order_relaxed));
  if (begins(rest, names.down_jingle)) {
    died();
    return;
  }
  // An end jingle counts as a goal only when it contains one of the two goal words.
  if (begins(rest, names.end_jingles) && (rest.find(names.goal_words[0]) != std::string::npos ||
                                         rest.find(names.goal_words[1]) != std::string::npos)) {
    fire(kGoal);
    return;
  }
  const char* expected = g_armed == "title" ? names.title_music
                         : g_armed == "map" ? names.map_music
                         : g_armed == "course" ? names.course_music
                                               : nullptr;
  // Music fires the armed scene's event only when it begins with that scene's expected prefix;
  // with nothing armed it is ignored.
  if (!expected || !begins(rest, expected)) return;
  g_scene = g_armed;
  const int e = event_named(g_armed);
  fire(Event(e));
  // Only the course event arms the go rule.
  if (e == kCourse) g_go_armed = true;
  // Disarming stops the same music from firing the event again.
  g_armed.clear();
}

void file_opened(const std::string& guest_path) {
  if (!active()) return;
  // The rules read and write the shared play state, so they run under g_lock.
  std::lock_guard<std::mutex> hold(g_lock);
  file_event(game::kContentNames, guest_path);
}

}  // namespace nx::play
