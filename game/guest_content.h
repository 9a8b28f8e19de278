// Content names of the supported game that the play tools' event rules test: where
// stages' load-info files and streamed music live, and which names mark which scene.
// Placeholders until the game's own are known: no content the game ships uses them.
#pragma once

namespace nx::game {

struct ContentNames {
  const char* stage_folder;   // load-info folder, matched as "/name/"
  const char* title_stage;    // the title screen's stage, exactly
  const char* map_stages;     // prefix of the world-map stages
  const char* course_stages;  // prefix of the course stages
  const char* stream_folder;  // streamed-audio folder, matched as "/name/"
  const char* jingles;        // prefix of every jingle
  const char* down_jingle;    // prefix of the player-down jingle
  const char* end_jingles;    // prefix of the course-end jingles
  const char* goal_words[2];  // either word in a course-end jingle means a goal
  const char* title_music;    // prefixes of the title, world-map and course music
  const char* map_music;
  const char* course_music;
};

inline constexpr ContentNames kContentNames = {
    "tsr_stageinfo", "tsr_title", "tsr_map", "tsr_course", "tsr_stream", "tsr_jg", "tsr_jg_down",
    "tsr_jg_end", {"goal", "clear"}, "tsr_bgm_title", "tsr_bgm_map", "tsr_bgm_course",
};

}  // namespace nx::game
