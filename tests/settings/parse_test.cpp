// "pc-settings.ini": the line parser, its end-of-file corrections and the writer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/os/settings/pc_settings.h"
#include "tests/support/child.h"
#include "tests/support/hostile_file.h"

using nx::plat::PcMenuState;

namespace {

struct ParseCase {
  const char* name;
  const char* text;
  std::function<void(PcMenuState&)> expect;  // edits the defaults into the expected record
};

PcMenuState parsed(const std::string& text) {
  PcMenuState s;
  nx::plat::parse_pc_settings_text(text, s);
  return s;
}

TEST(PcSettingsParse, Table) {
  const ParseCase cases[] = {
      {"width below range ignored", "width=100\n", [](PcMenuState&) {}},
      {"height above range ignored", "height=5000\n", [](PcMenuState&) {}},
      {"width past int range is not wrapped", "width=4294968296\n", [](PcMenuState&) {}},
      {"negative past int range", "volume=-4294967246\n", [](PcMenuState&) {}},
      {"huge digit string", "volume=99999999999999999999999999\n", [](PcMenuState&) {}},
      {"volume clamped", "volume=250\n", [](PcMenuState& s) { s.volume = 200; }},
      {"volume at int max clamps", "volume=2147483647\n", [](PcMenuState& s) { s.volume = 200; }},
      {"volume at int min clamps", "volume=-2147483648\n", [](PcMenuState& s) { s.volume = 0; }},
      {"frame cap not in the list", "frame_cap=75\n", [](PcMenuState& s) { s.frame_cap = 60; }},
      {"frame cap kept", "frame_cap=144\n", [](PcMenuState& s) { s.frame_cap = 144; }},
      {"memory limit low", "memory_limit_gb=1\n", [](PcMenuState& s) { s.memory_limit_gb = 2; }},
      {"memory limit high", "memory_limit_gb=64\n", [](PcMenuState& s) { s.memory_limit_gb = 32; }},
      {"memory limit three", "memory_limit_gb=3\n", [](PcMenuState& s) { s.memory_limit_gb = 3; }},
      {"pad slot 0 ignored", "pad_0_3=5\npad_mask_0=7\n", [](PcMenuState&) {}},
      {"pad slot 2", "pad_2_3=5\npad_mask_3=4294967295\n",
       [](PcMenuState& s) {
         s.pad[2][3] = 5;
         s.pad_mask[3] = 0xFFFFFFFFu;
       }},
      {"pad value and action out of range", "pad_1_16=1\npad_1_0=16\npad_4_0=1\n", [](PcMenuState&) {}},
      {"unsigned past its range", "controller_custom_mask=4294967296\npad_mask_1=-1\n", [](PcMenuState&) {}},
      {"unsigned mask", "controller_custom_mask=65535\n", [](PcMenuState& s) { s.controller_custom_mask = 65535; }},
      {"aspect 21:9 corrects the height", "width=2560\nheight=1440\naspect_ratio=1\n",
       [](PcMenuState& s) {
         s.width = 2560;
         s.height = 1080;
         s.aspect_ratio = 1;
       }},
      {"16:9 within 3 % kept", "width=2560\nheight=1440\naspect_ratio=0\n",
       [](PcMenuState& s) {
         s.width = 2560;
         s.height = 1440;
       }},
      {"32:9 height at least 360", "width=640\nheight=480\naspect_ratio=2\n",
       [](PcMenuState& s) {
         s.width = 640;
         s.height = 360;
         s.aspect_ratio = 2;
       }},
      {"width alone gets the aspect's height", "width=1280\n",
       [](PcMenuState& s) {
         s.width = 1280;
         s.height = 720;
       }},
      {"aspect clamped", "aspect_ratio=7\n", [](PcMenuState& s) { s.aspect_ratio = 2; }},
      {"old writer's language 10", "game_language=10\n", [](PcMenuState&) {}},
      {"old writer's language 8 (version 1)", "game_language=8\ngame_language_version=1\n", [](PcMenuState&) {}},
      {"current writer's language 10", "game_language=10\ngame_language_version=2\n",
       [](PcMenuState& s) { s.game_language = 10; }},
      {"old writer's other language kept", "game_language=9\n", [](PcMenuState& s) { s.game_language = 9; }},
      {"CRLF", "volume=50\r\nmuted=1\r\nkeyboard_0=65\r\n",
       [](PcMenuState& s) {
         s.volume = 50;
         s.muted = true;
         s.keyboard[0] = 65;
       }},
      {"later line wins", "volume=10\nvolume=20\n", [](PcMenuState& s) { s.volume = 20; }},
      {"no final newline", "rumble=40", [](PcMenuState& s) { s.rumble = 40; }},
      {"keyboard_separate is not a binding", "keyboard_separate=1\n", [](PcMenuState& s) { s.keyboard_separate = true; }},
      {"keyboard bindings", "keyboard_15=255\nkeyboard_3=256\nkeyboard_16=1\n", [](PcMenuState& s) { s.keyboard[15] = 255; }},
      {"controller preset and bindings", "controller_preset=5\ncontroller_15=15\ncontroller_1=16\n",
       [](PcMenuState& s) {
         s.controller_preset = 1;
         s.controller[15] = 15;
       }},
      {"negative preset", "controller_preset=-1\nupscaler=0\nantialiasing=3\n",
       [](PcMenuState& s) {
         s.controller_preset = 0;
         s.upscaler = 0;
         s.antialiasing = 1;
       }},
      {"player devices", "player_device_2=6\nplayer_device_1=7\nplayer_device_4=1\n",
       [](PcMenuState& s) { s.player_device[2] = 6; }},
      {"flags", "metric_fps=0\nmetrics_enabled=5\nfullscreen=1\nalways_on_top=1\nlow_vram_profile=1\n",
       [](PcMenuState& s) {
         s.metric_fps = false;
         s.metrics_enabled = s.fullscreen = s.always_on_top = s.low_vram_profile = true;
       }},
      {"clamped ranges", "fsr_sharpness=-5\nanisotropy=17\nvsync=9\nlanguage=13\noverlay_position=-1\nbutton_icons=4\n",
       [](PcMenuState& s) {
         s.fsr_sharpness = 0;
         s.anisotropy = 16;
         s.vsync = 3;
         s.language = 12;
         s.overlay_position = 0;
         s.button_icons = 3;
       }},
      {"garbage lines", "\n=5\nWIDTH=800\nwidth=\nwidth=abc\nvolume =5\n[section]\n\xff\xfe\n", [](PcMenuState&) {}},
      {"text after the number", "volume=42abc\n", [](PcMenuState& s) { s.volume = 42; }},
  };
  for (const ParseCase& c : cases) {
    PcMenuState want;
    c.expect(want);
    EXPECT_TRUE(parsed(c.text) == want) << c.name;
  }
}

PcMenuState sample_record() {
  PcMenuState s;
  s.width = 3440;
  s.height = 1440;
  s.aspect_ratio = 1;
  s.internal_resolution = 6;
  s.volume = 150;
  s.audio_mode = 2;
  s.stereo_separation = 40;
  s.language = 12;
  s.game_language = 10;
  s.memory_limit_gb = 16;
  s.player_device[3] = 6;
  s.pad[1][0] = 15;
  s.pad[3][15] = 7;
  s.pad_mask[2] = 0x80000001u;
  s.keyboard_separate = true;
  s.controller_preset = 1;
  s.button_icons = 3;
  s.muted = s.fullscreen = s.always_on_top = s.metrics_enabled = s.low_vram_profile = true;
  s.metric_one_percent_low = false;
  s.overlay_position = 3;
  s.upscaler = 0;
  s.fsr_sharpness = 200;
  s.antialiasing = 1;
  s.vsync = 3;
  s.frame_cap = 144;
  s.anisotropy = 16;
  s.rumble = 0;
  s.keyboard[5] = 255;
  s.controller[9] = 3;
  s.controller_custom_mask = 0xFFFFFFFFu;
  return s;
}

TEST(PcSettingsWrite, RoundTripsEveryField) {
  PcMenuState s = sample_record();
  EXPECT_TRUE(parsed(nx::plat::format_pc_settings(s)) == s);
  EXPECT_TRUE(parsed(nx::plat::format_pc_settings(PcMenuState{})) == PcMenuState{});
}

TEST(PcSettingsWrite, LinesInTheFileOrder) {
  PcMenuState s;
  s.aspect_ratio = -3;
  s.width = -1;
  std::string text = nx::plat::format_pc_settings(s);
  EXPECT_EQ(text.rfind("width=4294967295\nheight=0\nvolume=100\naudio_mode=0\nstereo_separation=100\n"
                       "aspect_ratio=0\ninternal_resolution=0\nmuted=0\nfullscreen=0\nalways_on_top=0\n"
                       "language=0\ngame_language=0\ngame_language_version=2\nmemory_limit_gb=8\n",
                       0),
            0u);
  EXPECT_NE(text.find("\nframe_cap=60\nkeyboard_separate=0\nplayer_device_0=0\nplayer_device_1=0\npad_mask_1=0\n"
                      "pad_1_0=0\n"),
            std::string::npos);
  EXPECT_NE(text.find("\npad_3_15=0\nkeyboard_0=32\ncontroller_0=0\nkeyboard_1=16\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\ncontroller_14=0\nkeyboard_15=40\ncontroller_15=0\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32 + 4 + 3 * 17 + 32);
  // A width the writer stores unsigned is past the int range: read back as no width.
  EXPECT_EQ(parsed(text).width, 0);
}

TEST(PcSettingsFile, ReadsAFileAndReportsAMissingOne) {
  nx::test::TempDir dir;
  PcMenuState s;
  EXPECT_FALSE(nx::plat::parse_pc_settings_file(dir / "pc-settings.ini", s));
  EXPECT_FALSE(nx::plat::parse_pc_settings_file(dir.path(), s));  // a folder is no settings file
  EXPECT_TRUE(s == PcMenuState{});
  nx::test::write_file(dir / "pc-settings.ini", "volume=7\nrumble=8");
  EXPECT_TRUE(nx::plat::parse_pc_settings_file(dir / "pc-settings.ini", s));
  EXPECT_EQ(s.volume, 7);
  EXPECT_EQ(s.rumble, 8);
}

TEST(PcSettingsOverlay, ConversionMovesTheSwappedPairs) {
  PcMenuState s = sample_record();
  nx::overlay::Settings o = nx::plat::to_overlay_settings(s);
  EXPECT_EQ(o.vsync, 3);
  EXPECT_EQ(o.frame_cap, 144);
  EXPECT_EQ(o.anisotropy, 16);
  EXPECT_EQ(o.rumble, 0);
  EXPECT_EQ(o.pad_mask[2], 0x80000001u);
  EXPECT_EQ(o.keyboard[5], 255);
  EXPECT_TRUE(nx::plat::from_overlay_settings(o) == s);
}

// What the menu sets is what the next start reads: the overlay's record saved as the
// settings file and read back is the same record, each swapped pair in its own place.
TEST(PcSettingsOverlay, TheMenusRecordSurvivesTheFile) {
  nx::test::TempDir dir;
  nx::overlay::Settings o = nx::plat::to_overlay_settings(sample_record());
  o.rumble = 40;
  o.vsync = 2;
  o.frame_cap = 90;
  o.anisotropy = 8;
  o.keyboard[0] = 65;
  o.keyboard[3] = 74;
  const std::string path = dir / "pc-settings.ini";
  ASSERT_TRUE(nx::plat::write_pc_settings_file(path, nx::plat::from_overlay_settings(o)));
  PcMenuState back;
  ASSERT_TRUE(nx::plat::parse_pc_settings_file(path, back));
  const nx::overlay::Settings read = nx::plat::to_overlay_settings(back);
  EXPECT_EQ(read.rumble, 40);
  EXPECT_EQ(read.vsync, 2);
  EXPECT_EQ(read.frame_cap, 90);
  EXPECT_EQ(read.anisotropy, 8);
  EXPECT_EQ(read.keyboard[0], 65);
  EXPECT_EQ(read.keyboard[3], 74);
  EXPECT_TRUE(nx::plat::from_overlay_settings(read) == nx::plat::from_overlay_settings(o));
}

}  // namespace

// A huge file, a device link, a FIFO or a folder in the settings file's place keeps the
// defaults, at once.
TEST(PcSettingsFile, WhatIsNoSmallFileKeepsTheDefaults) {
  nx::test::TempDir dir;
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    ASSERT_TRUE(nx::test::make_hostile(dir / "pc-settings.ini", h.kind));
    PcMenuState s;
    EXPECT_FALSE(nx::plat::parse_pc_settings_file(dir / "pc-settings.ini", s));
    EXPECT_TRUE(s == PcMenuState{});
  }
}
