// The environment: one lock for every read and export; exports only on change; the
// aspect switches the settings file exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "tests/support/child.h"

namespace {

TEST(Environment, ExportOnlyWhenTheValueChanges) {
  EXPECT_EQ(nx::plat::env("NX_ENV_TEST_VALUE"), std::nullopt);
  EXPECT_TRUE(nx::plat::export_env("NX_ENV_TEST_VALUE", "a"));
  const char* first = std::getenv("NX_ENV_TEST_VALUE");
  EXPECT_FALSE(nx::plat::export_env("NX_ENV_TEST_VALUE", "a"));
  EXPECT_EQ(std::getenv("NX_ENV_TEST_VALUE"), first);  // the same string: nothing was set
  EXPECT_TRUE(nx::plat::export_env("NX_ENV_TEST_VALUE", ""));
  EXPECT_EQ(nx::plat::env("NX_ENV_TEST_VALUE"), "");  // set but empty is not unset
  EXPECT_EQ(nx::plat::setting("env_test_value"), "");
  EXPECT_TRUE(nx::plat::export_env("NX_ENV_TEST_VALUE", "b"));
  EXPECT_EQ(nx::plat::setting("env_test_value"), "b");
}

TEST(Environment, ReadersAndAnExporterOnOtherThreads) {
  std::atomic<bool> stop{false};
  std::thread exporter([&] {
    for (int i = 0; !stop.load(); ++i) {
      nx::plat::export_env("NX_ENV_TEST_FLIP", i % 2 ? "1" : "0");
      nx::plat::export_env(("NX_ENV_TEST_NEW_" + std::to_string(i % 64)).c_str(), "x");
    }
  });
  for (int i = 0; i < 20000; ++i) {
    std::string v = nx::plat::env("NX_ENV_TEST_FLIP").value_or("0");
    ASSERT_TRUE(v == "0" || v == "1") << v;
  }
  stop = true;
  exporter.join();
}

// Variant entries (tests.cmake) set SETTINGS_TEST_ASPECT to the file's aspect_ratio and
// start with stale values in the variables, which the file replaces.
TEST(PcSettingsExports, FollowTheFilesAspect) {
  const char* aspect = std::getenv("SETTINGS_TEST_ASPECT");
  if (!aspect) GTEST_SKIP() << "run by the aspect variants";
  int a = std::atoi(aspect);
  nx::test::TempDir dir;
  nx::test::write_file(dir / "pc-settings.ini", "aspect_ratio=" + std::string(aspect) + "\n");
  nx::plat::PcMenuState s;
  ASSERT_TRUE(nx::plat::parse_pc_settings_file(dir / "pc-settings.ini", s));
  const char* profile[] = {"16:9", "21:9", "32:9"};
  const char* ultrawide[] = {"0", "2560x1080", "3840x1080"};
  const char* resolution[] = {"1920x1080", "2560x1080", "3840x1080"};
  EXPECT_EQ(nx::plat::env("NX_ASPECT_PROFILE"), profile[a]);
  EXPECT_EQ(nx::plat::env("NX_ULTRAWIDE"), ultrawide[a]);
  EXPECT_EQ(nx::plat::env("NX_RESOLUTION"), resolution[a]);
  for (const char* name : {"NX_TERRAIN_MOD_ASPECT_TEST", "NX_UW_POWERUP_TEST", "NX_UW_FLOWER_TEST",
                           "NX_UW_FLOWER_ALT_TEST", "NX_UW_MAP_ALIGN_TEST", "NX_UW_MAP_COMPOSITE_TEST",
                           "NX_UW_MAP_CARD_TEST", "NX_UW_MAP_MARKERS_TEST", "NX_UW_MAP_DETAIL_TEST",
                           "NX_UW_SETTINGS_SCISSOR_TEST"})
    EXPECT_EQ(nx::plat::env(name), a == 0 ? "0" : "1") << name;
}

TEST(PcSettingsExports, NoFileExportsNothing) {
  nx::test::TempDir dir;
  nx::plat::PcMenuState s;
  EXPECT_FALSE(nx::plat::parse_pc_settings_file(dir / "pc-settings.ini", s));
  for (const char* name : {"NX_ASPECT_PROFILE", "NX_ULTRAWIDE", "NX_RESOLUTION", "NX_UW_MAP_CARD_TEST"})
    EXPECT_EQ(nx::plat::env(name), std::nullopt) << name;
}

}  // namespace
