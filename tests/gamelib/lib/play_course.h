// The small course the synthetic game plays (NX_DEMO_SCENARIO=play or play-down): the
// content files it opens, which the data folder writer also places in the ROM folder.
#pragma once

namespace guest::course {

// Paths under the ROM mount; the folders and prefixes are game/guest_content.h's.
inline constexpr const char* kTitleInfo = "tsr_stageinfo/tsr_title.info";
inline constexpr const char* kTitleMusic = "tsr_stream/tsr_bgm_title.bfstm";
inline constexpr const char* kMapInfo = "tsr_stageinfo/tsr_map1.info";
inline constexpr const char* kMapMusic = "tsr_stream/tsr_bgm_map1.bfstm";
inline constexpr const char* kCourseInfo = "tsr_stageinfo/tsr_course1.info";
inline constexpr const char* kCourseMusic = "tsr_stream/tsr_bgm_course1.bfstm";
inline constexpr const char* kGoalJingle = "tsr_stream/tsr_jg_end_goal.bfstm";
inline constexpr const char* kDownJingle = "tsr_stream/tsr_jg_down.bfstm";
inline constexpr const char* kFiles[] = {kTitleInfo, kTitleMusic, kMapInfo,    kMapMusic,
                                         kCourseInfo, kCourseMusic, kGoalJingle, kDownJingle};

// The player object: its vtable word is the address of this main-module data item, its
// position three floats at kPosition.
inline constexpr const char* kVtableName = "play_player_vtable";
inline constexpr unsigned long long kPosition = 0x40;
inline constexpr float kWallX = 30;  // x stops here unless the player is at least 2 high

// The picture's colour while playing and after the goal (RGBA, 0..1).
inline constexpr float kPlayColour[4] = {0.0f, 0.25f, 0.5f, 1.0f};
inline constexpr float kGoalColour[4] = {1.0f, 0.75f, 0.0f, 1.0f};

}  // namespace guest::course
