// The display and language choices the services read.
#include <gtest/gtest.h>

#include <cstring>

#include "services/display_settings.h"

TEST(DisplaySettings, PresetClampAndTargetWidths) {
  EXPECT_EQ(nx::internal_resolution_target_width(), 0u);  // preset 0 at start
  nx::set_internal_resolution_preset(6);
  EXPECT_EQ(nx::internal_resolution_target_width(), 1920u);  // native width never set
  const std::pair<int, unsigned> cases[] = {{-3, 0},   {0, 0},    {1, 1280}, {2, 1600}, {3, 1920}, {4, 2560},
                                            {5, 3840}, {7, 960},  {8, 854},  {9, 640},  {42, 640}};
  for (auto [preset, width] : cases) {
    nx::set_internal_resolution_preset(preset);
    EXPECT_EQ(nx::internal_resolution_target_width(), width) << preset;
  }
  nx::set_internal_resolution_preset(-3);
  EXPECT_EQ(nx::g_internal_resolution_preset.load(), 0);
  nx::set_internal_resolution_preset(42);
  EXPECT_EQ(nx::g_internal_resolution_preset.load(), 9);

  nx::set_internal_resolution_preset(6);
  for (unsigned w : {639u, 7681u, 0u}) {
    nx::set_native_render_width(w);
    EXPECT_EQ(nx::internal_resolution_target_width(), 1920u) << w;
  }
  nx::set_native_render_width(640);
  EXPECT_EQ(nx::internal_resolution_target_width(), 640u);
  nx::set_native_render_width(7680);
  EXPECT_EQ(nx::internal_resolution_target_width(), 7680u);
  nx::set_internal_resolution_preset(0);
}

TEST(DisplaySettings, LanguageCodes) {
  auto text_of = [](nx::u64 code) {
    char s[9] = {};
    std::memcpy(s, &code, 8);
    return std::string(s);
  };
  EXPECT_EQ(nx::game_language_code(), nx::u64(0x53552D6E65));  // "en-US" at start
  const char* expect[] = {"en-US", "it", "de", "fr", "pt-BR", "es", "ko", "ja", "nl", "ru", "zh-Hans", "zh-Hant"};
  for (int i = 0; i < 12; ++i) {
    nx::set_game_language(i);
    EXPECT_EQ(text_of(nx::game_language_code()), expect[i]);
  }
  nx::set_game_language(10);
  EXPECT_EQ(nx::game_language_code(), nx::u64(0x00736E61482D687A));  // seven bytes, then zero
  nx::set_game_language(12);
  EXPECT_EQ(nx::g_game_language.load(), 11);
  EXPECT_EQ(text_of(nx::game_language_code()), "zh-Hant");
  nx::set_game_language(-1);
  EXPECT_EQ(text_of(nx::game_language_code()), "en-US");
  nx::g_game_language.store(40);  // a stray index reads as English
  EXPECT_EQ(text_of(nx::game_language_code()), "en-US");
  nx::set_game_language(0);
}
