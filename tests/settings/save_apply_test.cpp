// Saving into the data folder (atomically), applying a record, reloading the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "nvn/device/present_settings.h"
#include "nvn/front/frame_cap.h"
#include "nvn/front/sampler_settings.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "services/display_settings.h"
#include "services/hle_audio.h"
#include "tests/support/child.h"

using nx::plat::PcMenuState;
using nx::test::read_file;
using nx::test::TempDir;

namespace {

// Points the data folder at a fresh temporary folder for one test.
struct DataFolder {
  TempDir dir;
  // Exported before any save or reload in the test, so the settings functions resolve
  // pc-settings.ini inside this temporary folder. The struct has no destructor, so the variable
  // keeps pointing here after the test ends.
  DataFolder() { nx::plat::export_env("NX_DATA_ROOT", dir.path()); }
  std::string ini() const { return dir / "pc-settings.ini"; }
};

// Lowers the file-size limit so any write past `bytes` fails (EFBIG, signal ignored).
struct FileSizeLimit {
  // Holds the limits in force before the constructor ran, so the destructor can put both values
  // back as they were.
  rlimit old{};
  explicit FileSizeLimit(rlim_t bytes) {
    // With SIGXFSZ ignored, a write that crosses the limit fails with EFBIG instead of ending the
    // test process.
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    // Only the soft limit is lowered and the hard limit is left alone, so the destructor is
    // allowed to raise the soft limit again.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

// The file starts with a different record. Success must leave exactly the formatted new record and
// remove the ".tmp" sibling that the save writes through.
TEST(PcSettingsSave, ReplacesTheFileWholeAndLeavesNoTemporary) {
  DataFolder data;
  nx::test::write_file(data.ini(), "volume=3\n");
  PcMenuState s;
  s.volume = 77;
  nx::plat::g_pc_settings.set(s);
  ASSERT_TRUE(nx::plat::save_pc_settings());
  // Whole-file equality shows the old "volume=3" line is neither merged nor kept.
  EXPECT_EQ(read_file(data.ini()), nx::plat::format_pc_settings(s));
  EXPECT_FALSE(std::filesystem::exists(data.ini() + ".tmp"));
}

// One record s goes through three saves: one cut off by the size limit, one whose temporary name
// is blocked, and one clean save.
TEST(PcSettingsSave, FailedWriteLeavesTheOldFileWhole) {
  DataFolder data;
  const std::string old_text = "volume=3\nrumble=9\n";
  PcMenuState s;
  s.volume = 150;
  nx::plat::g_pc_settings.set(s);

  // The disk refuses the write part-way.
  nx::test::write_file(data.ini(), old_text);
  {
    // The limit is scoped to this block, so the later saves run without it. The expected failure
    // means the formatted record is longer than 64 bytes.
    FileSizeLimit limit(64);
    EXPECT_FALSE(nx::plat::save_pc_settings());
  }
  // The old text survives intact, which shows the cut-off write went only to the temporary file
  // and was never renamed over the real one.
  EXPECT_EQ(read_file(data.ini()), old_text);
  EXPECT_FALSE(std::filesystem::exists(data.ini() + ".tmp"));

  // The temporary file cannot be made.
  std::filesystem::create_directory(data.ini() + ".tmp");
  // A directory occupying the ".tmp" name makes creating the temporary file fail, so the save
  // reports false and the real file stays untouched.
  EXPECT_FALSE(nx::plat::save_pc_settings());
  EXPECT_EQ(read_file(data.ini()), old_text);
  std::filesystem::remove(data.ini() + ".tmp");

  // With room again the same save goes through.
  EXPECT_TRUE(nx::plat::save_pc_settings());
  // Once the blocking directory is removed, the same record s saves normally.
  EXPECT_EQ(read_file(data.ini()), nx::plat::format_pc_settings(s));
}

// Here the temporary file can be written, but renaming it onto a directory fails. The log must
// name the path, the step and the system's error text, and the temporary file must still be
// cleaned up.
TEST(PcSettingsSave, FolderInPlaceOfTheFileIsLoggedWithTheReason) {
  DataFolder data;
  std::filesystem::create_directory(data.ini());
  EXPECT_FALSE(nx::plat::save_pc_settings());
  EXPECT_TRUE(std::filesystem::is_directory(data.ini()));
  EXPECT_FALSE(std::filesystem::exists(data.ini() + ".tmp"));
  // The test entries send the log to NX_LOG.
  const std::string log = read_file(nx::plat::env("NX_LOG").value_or(""));
  EXPECT_NE(log.find("settings: cannot save " + data.ini() + " (renaming: Is a directory)\n"), std::string::npos)
      << log;
}

// With the second argument true, the menu record is clamped, stored as the live record, pushed to
// the audio, graphics and language settings, and saved.
TEST(PcSettingsApply, MenuClampsTheLiveRecordAndPushesIt) {
  DataFolder data;
  PcMenuState s;
  s.width = 0;
  s.height = 9000;
  s.volume = -4;
  s.language = 40;
  s.game_language = 3;
  s.memory_limit_gb = 1;
  s.controller_preset = 9;
  s.audio_mode = 1;
  s.stereo_separation = 30;
  s.upscaler = 1;
  s.fsr_sharpness = 150;
  s.antialiasing = 1;
  s.vsync = 2;
  s.frame_cap = 30;
  s.anisotropy = 8;
  s.low_vram_profile = true;
  nx::plat::apply_pc_menu(s, true);

  PcMenuState live = nx::plat::g_pc_settings.get();
  // The out-of-range inputs come back clamped: width 0 becomes 640, height 9000 becomes 4320,
  // volume -4 becomes 0, language 40 becomes 12, memory 1 GB becomes 2, and controller preset 9
  // becomes 1.
  EXPECT_EQ(live.width, 640);
  EXPECT_EQ(live.height, 4320);
  EXPECT_EQ(live.volume, 0);
  EXPECT_EQ(live.language, 12);
  EXPECT_EQ(live.memory_limit_gb, 2);
  EXPECT_EQ(live.controller_preset, 1);
  // The clamped 2 GB is turned into bytes by shifting left by 30, giving 2 GiB.
  EXPECT_EQ(nx::plat::memory_limit_bytes(), 2ull << 30);
  EXPECT_EQ(nx::g_game_language.load(), 3);
  EXPECT_EQ(nx::audio_mode(), 1);
  EXPECT_EQ(nx::stereo_separation(), 30);
  EXPECT_TRUE(nx::nvn::fsr_on());
  // A sharpness of 150 arrives at the upscaler as 1.5.
  EXPECT_FLOAT_EQ(nx::nvn::fsr_sharpness(), 1.5f);
  EXPECT_TRUE(nx::nvn::fxaa_on());
  EXPECT_EQ(nx::nvn::vsync_wanted(), 2);
  EXPECT_EQ(nx::nvn::frame_cap(), 30);
  EXPECT_EQ(nx::nvn::anisotropy(), 8);
  EXPECT_EQ(nx::plat::env("NX_LOW_VRAM_PROFILE"), "1");
  // Saved as clamped.
  EXPECT_EQ(read_file(data.ini()), nx::plat::format_pc_settings(live));

  s.low_vram_profile = false;
  // With false, the record is applied and the environment updated, but nothing is written. The
  // file still matches the first call's clamped record.
  nx::plat::apply_pc_menu(s, false);
  EXPECT_EQ(nx::plat::env("NX_LOW_VRAM_PROFILE"), "0");
  EXPECT_EQ(read_file(data.ini()), nx::plat::format_pc_settings(live));  // not saved
}

// No data folder is set up here. The test only checks that applying a loaded record pushes the
// internal resolution, the target width and the memory limit, and that upscaler 0 and antialiasing
// 0 switch FSR and FXAA off.
TEST(PcSettingsApply, LoadedSettingsPushResolutionAndWidth) {
  PcMenuState s;
  s.internal_resolution = 6;
  s.width = 2560;
  s.memory_limit_gb = 12;
  s.upscaler = 0;
  s.antialiasing = 0;
  nx::plat::apply_loaded_pc_settings(s);
  EXPECT_EQ(nx::g_internal_resolution_preset.load(), 6);
  EXPECT_EQ(nx::internal_resolution_target_width(), 2560u);
  EXPECT_EQ(nx::plat::memory_limit_bytes(), 12ull << 30);
  EXPECT_FALSE(nx::nvn::fsr_on());
  EXPECT_FALSE(nx::nvn::fxaa_on());
}

// The pinned points are 50 giving 0.25 (the square of 0.5), 100 giving 1.0, 150 giving 1.5, and
// 300 capped at 2.0. The true flag gives 0 whatever the volume.
TEST(PcSettingsApply, MasterGain) {
  EXPECT_FLOAT_EQ(nx::plat::master_volume_gain(50, false), 0.25f);
  EXPECT_FLOAT_EQ(nx::plat::master_volume_gain(100, false), 1.0f);
  EXPECT_FLOAT_EQ(nx::plat::master_volume_gain(150, false), 1.5f);
  EXPECT_FLOAT_EQ(nx::plat::master_volume_gain(300, false), 2.0f);
  EXPECT_FLOAT_EQ(nx::plat::master_volume_gain(150, true), 0.0f);
}

TEST(PcSettingsReload, ReadsTheCurrentDataFolderWithoutAWindow) {
  DataFolder data;
  PcMenuState before;
  before.volume = 12;
  nx::plat::g_pc_settings.set(before);
  // With no file in the new folder, reloading leaves the live record exactly as it was.
  nx::plat::reload_pc_settings();  // no file: nothing changes
  EXPECT_EQ(nx::plat::g_pc_settings.get().volume, 12);

  nx::test::write_file(data.ini(), "frame_cap=90\nmemory_limit_gb=20\n");
  nx::plat::reload_pc_settings();
  PcMenuState want;  // the defaults, then the file
  want.frame_cap = 90;
  want.memory_limit_gb = 20;
  // The whole record must equal the defaults plus the two keys from the file. The volume of 12 set
  // earlier is not carried over.
  EXPECT_TRUE(nx::plat::g_pc_settings.get() == want);
  EXPECT_EQ(nx::nvn::frame_cap(), 90);
  EXPECT_EQ(nx::plat::memory_limit_bytes(), 20ull << 30);
}

// The writer thread alternates between two records whose width equals their height. A reader that
// saw half of one record and half of the other would find width and height different.
TEST(PcSettingsLive, CopiesAreConsistentWhileTheWindowThreadWrites) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    PcMenuState a, b;
    a.width = a.height = 1000;
    b.width = b.height = 2000;
    for (int i = 0; !stop.load(); ++i) nx::plat::g_pc_settings.set(i % 2 ? a : b);
  });
  // 20000 copies give the writer many chances to interleave with a read.
  for (int i = 0; i < 20000; ++i) {
    PcMenuState s = nx::plat::g_pc_settings.get();
    ASSERT_EQ(s.width, s.height);
  }
  stop = true;
  writer.join();
}

}  // namespace
