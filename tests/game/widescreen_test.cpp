// The world camera's hook and the widescreen trace scan over the synthetic game's
// ortho-camera site and world camera. The switches are read once per process: every
// test here is its own CTest entry with its environment (tests.cmake).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/frame_step.h"
#include "game/frame_step_page.h"
#include "game/widescreen.h"
#include "platform/os/plat.h"
#include "tests/game/guest_sites_fixture.h"

namespace nx::game {
namespace {

using namespace test_sites;

WideSites wide_sites() {
  WideSites s{};
  for (OrthoSite& row : s.ortho) {
    row.site = offset_of("orbel_ortho_camera");
    row.caller = offset_of("orbel_world_camera") + 12;
    std::memcpy(row.words, reinterpret_cast<const void*>(sym("orbel_ortho_camera")), 16);
  }
  s.camera_bounds = 0;
  return s;
}

struct Bounds {
  float top, bottom, left, right;
  float aspect() const { return (right - left) / std::fabs(top - bottom); }
  float centre() const { return (left + right) * 0.5f; }
};

// Runs the world camera (or, with `direct`, the ortho-camera function from elsewhere)
// on a camera 2 high, centred at x = 3, of aspect `aspect`; returns what the game's
// function ran with, after checking it is what the object holds.
Bounds camera_run(float aspect, bool direct = false) {
  const u64 camera = kernel_alloc(16, 16);
  const Bounds in{1.0f, -1.0f, 3.0f - aspect, 3.0f + aspect};
  std::memcpy(reinterpret_cast<void*>(camera), &in, 16);
  CPU cpu = fresh_cpu();
  cpu.x[0] = camera;
  cpu.x[30] = main_base() + 4;
  call(cpu, sym(direct ? "orbel_ortho_camera" : "orbel_world_camera"));
  Bounds seen, held;
  std::memcpy(&seen, reinterpret_cast<const void*>(sym("orbel_ortho_seen")), 16);
  std::memcpy(&held, reinterpret_cast<const void*>(camera), 16);
  EXPECT_EQ(std::memcmp(&seen, &held, 16), 0) << "the game's function ran on other bounds";
  return seen;
}

std::string ultrawide() { return plat::env("NX_ULTRAWIDE").value_or("(unset)"); }

// NX_ULTRAWIDE in each entry: the world camera's 16:9 bounds widen about their centre to
// the display's aspect; other aspects, other callers and targets past 4.1 stay.
TEST(WideSwitch, WorldCamera) {
  log_text();
  const HostFn entry = entry_at("orbel_ortho_camera");
  install_widescreen(wide_sites());
  const std::string v = ultrawide();
  const float want = v == "2560x1080" ? 2.3703704f : v == "21:9" ? 2.3333333f : 0.0f;
  const std::string text = log_text();
  if (want == 0.0f && v != "5760x1080") {
    EXPECT_EQ(text.find("widescreen"), std::string::npos) << text;
    EXPECT_EQ(entry_at("orbel_ortho_camera"), entry) << "installed at " << v;
    EXPECT_FLOAT_EQ(camera_run(16.0f / 9.0f).aspect(), 16.0f / 9.0f);
    return;
  }
  EXPECT_EQ(count_of(text, "widescreen ortho-camera: ultrawide hook installed (1.0.0 at main+280)"), 1u) << text;
  EXPECT_NE(entry_at("orbel_ortho_camera"), entry);
  const Bounds wide = camera_run(16.0f / 9.0f);
  if (want == 0.0f) {
    EXPECT_FLOAT_EQ(wide.aspect(), 16.0f / 9.0f) << "a factor of 3 aims past 4.1";
  } else {
    EXPECT_NEAR(wide.aspect(), want, 1e-4);
    EXPECT_FLOAT_EQ(wide.centre(), 3.0f);
    EXPECT_EQ(wide.top, 1.0f);
    EXPECT_EQ(wide.bottom, -1.0f);
    EXPECT_NE(log_text().find("widescreen ortho-camera: adjusted caller="), std::string::npos);
  }
  for (float other : {1.5f, 2.0f}) EXPECT_FLOAT_EQ(camera_run(other).aspect(), other);
  EXPECT_FLOAT_EQ(camera_run(16.0f / 9.0f, true).aspect(), 16.0f / 9.0f) << "another caller";
}

// NX_ULTRAWIDE=2560x1080: a row whose site is not whole aligned code inside the text
// installs nothing and says so.
TEST(WideSites, MisplacedRowsInstallNothing) {
  const HostFn entry = entry_at("orbel_ortho_camera");
  const LoadedModule* m = main_module();
  ASSERT_NE(m, nullptr);
  for (u64 site : {offset_of("orbel_ortho_camera") + 2, m->info->text_size - 8, m->info->text_size, u64(0), ~u64(3)}) {
    SCOPED_TRACE(site);
    WideSites s = wide_sites();
    for (OrthoSite& row : s.ortho) row.site = site;
    const size_t before = count_of(log_text(), "widescreen ortho-camera: incompatible code or unavailable; probe disabled");
    install_widescreen(s);
    EXPECT_EQ(count_of(log_text(), "widescreen ortho-camera: incompatible code or unavailable; probe disabled"),
              before + 1);
    EXPECT_EQ(entry_at("orbel_ortho_camera"), entry);
  }
  WideSites changed = wide_sites();
  for (OrthoSite& row : changed.ortho) row.words[3] ^= 1;
  install_widescreen(changed);
  EXPECT_EQ(entry_at("orbel_ortho_camera"), entry) << "one word differs";
  // The product's own table is unknown: never matches.
  widescreen_init();
  EXPECT_EQ(entry_at("orbel_ortho_camera"), entry);
}

// NX_ORBEL_HORPLUS=1: every caller follows the page's camera aspect, which a 16:9
// window leaves at 16:9.
TEST(WideHorPlus, FollowsThePageForEveryCaller) {
  const u64 page = main_frame_step_page();
  ASSERT_NE(page, 0u);
  init_frame_step(page);
  install_widescreen(wide_sites());
  EXPECT_NE(log_text().find("widescreen ortho-camera: ultrawide hook installed (1.0.0 at main+280)"), std::string::npos);
  EXPECT_FLOAT_EQ(camera_run(16.0f / 9.0f).aspect(), 16.0f / 9.0f) << "a 16:9 window widens nothing";
  write_aspect(page, 2560.0f / 1080.0f);
  EXPECT_NEAR(camera_run(16.0f / 9.0f, true).aspect(), 2560.0f / 1080.0f, 1e-4);
  EXPECT_FLOAT_EQ(camera_run(1.5f, true).aspect(), 1.5f);
}

// NX_ORBEL_WIDESCREEN_TRACE=1: the scan finds the planted constants and counts every
// pattern; the hook installs as the trace's and logs the calls it leaves alone.
TEST(WideTrace, ScansAndLogsCameras) {
  install_widescreen(wide_sites());
  const std::string text = log_text();
  EXPECT_NE(text.find("widescreen probe: scanning main data+bss ["), std::string::npos) << text;
  const u64 at = offset_of("orbel_resolutions");
  char line[128];
  const char* labels[4] = {"1920x1080 ints", "1280x720 ints", "1920x1080 floats", "1280x720 floats"};
  for (int i = 0; i < 4; ++i) {
    std::snprintf(line, sizeof line, "widescreen probe: %s candidate main+%llx", labels[i],
                  (unsigned long long)(at + 8 * u64(i)));
    EXPECT_EQ(count_of(text, line), 1u) << line << "\n" << text;
  }
  for (const char* label : {"1920x1080 ints", "1280x720 ints", "960x540 ints", "640x360 ints", "1920x1080 floats",
                            "1280x720 floats", "960x540 floats", "640x360 floats"})
    EXPECT_EQ(count_of(text, std::string("widescreen probe: ") + label + " count="), 1u) << label;
  EXPECT_EQ(count_of(text, "widescreen probe: 960x540 ints count=0"), 1u);
  EXPECT_EQ(count_of(text, "widescreen ortho-camera: trace hook installed (1.0.0 at main+280)"), 1u) << text;
  camera_run(16.0f / 9.0f);
  EXPECT_NE(log_text().find("widescreen ortho-camera: object="), std::string::npos);
}

// The scan on ranges of every size: nothing read past the end, eight counts of 0 when
// shorter than a pair.
TEST(WideScan, CountsOnlyWholePairs) {
  const LoadedModule* m = main_module();
  ASSERT_NE(m, nullptr);
  const u64 at = offset_of("orbel_resolutions");
  const size_t before = count_of(log_text(), "widescreen probe: 1920x1080 ints count=1");
  scan_resolution_constants(*m, at, at + 8);
  scan_resolution_constants(*m, at, at + 7);
  scan_resolution_constants(*m, m->image_size - 4, m->image_size + 64);
  const std::string text = log_text();
  EXPECT_EQ(count_of(text, "widescreen probe: 1920x1080 ints count=1"), before + 1);
  EXPECT_GE(count_of(text, "widescreen probe: 1920x1080 ints count=0"), 2u);
}

}  // namespace
}  // namespace nx::game
