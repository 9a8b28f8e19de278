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

// Callers of the active-area function the tests name: the group test's first, and the
// one NX_UW_RECT_CALLER names in its entries (tests.cmake).
constexpr u64 kGroupCaller = 0x2000;
constexpr u64 kNamedCaller = 0x1234;

WideSites wide_sites() {
  WideSites s{};
  for (OrthoSite& row : s.ortho) {
    row.site = offset_of("orbel_ortho_camera");
    row.caller = offset_of("orbel_world_camera") + 12;
    std::memcpy(row.words, reinterpret_cast<const void*>(sym("orbel_ortho_camera")), 16);
  }
  s.camera_bounds = 0;
  s.rect.site = offset_of("orbel_active_rect");
  std::memcpy(s.rect.words, reinterpret_cast<const void*>(sym("orbel_active_rect")), 16);
  s.rect.caller = offset_of("orbel_rect_caller") + 12;
  std::memcpy(&s.rect.call_word, reinterpret_cast<const void*>(sym("orbel_rect_caller") + 8), 4);
  for (int i = 0; i < 6; ++i) s.rect.group[i] = kGroupCaller + 4 * u64(i);
  s.probes.camera_entry = offset_of("orbel_camera_entry");
  std::memcpy(&s.probes.camera_entry_word, reinterpret_cast<const void*>(sym("orbel_camera_entry")), 4);
  s.probes.counted = site("orbel_wide_counted");
  const LoadedModule* m = main_module();
  for (int i = 0; i < 4; ++i) s.probes.live[i] = m->info->bss_offset + 0x40 + 8 * u64(i);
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

struct Rect {
  float left, top, right, bottom;
  u8 valid;
};

// Runs the active-area function on a rectangle from x = 100 to 500 with the return address
// at main + `caller` (through its usual caller when that is the default one).
Rect rect_run(u64 caller, float left = 100.0f, float right = 500.0f, u8 valid = 1, bool through_caller = false) {
  const u64 at = kernel_alloc(32, 16);
  const Rect in{left, 10.0f, right, 20.0f, valid};
  std::memcpy(reinterpret_cast<void*>(at), &in, sizeof in);
  CPU cpu = fresh_cpu();
  cpu.x[0] = at;
  cpu.x[1] = 7;
  cpu.x[30] = main_base() + caller;
  call(cpu, sym(through_caller ? "orbel_rect_caller" : "orbel_active_rect"));
  Rect out;
  std::memcpy(&out, reinterpret_cast<const void*>(at), sizeof out);
  return out;
}

bool env_one(const char* name) { return plat::env(name).value_or("") == "1"; }

// NX_ULTRAWIDE=2560x1080 with the active-area switches, each set an entry of its own:
// the callers each switch picks get the rectangle widened by the factor about its
// centre (400 wide -> 533.33), the others keep it; the trace alone widens nothing.
TEST(WideRect, WidensTheChosenCallers) {
  const HostFn entry = entry_at("orbel_active_rect");
  install_widescreen(wide_sites());
  EXPECT_EQ(count_of(log_text(), "widescreen active-area test: hook installed at main+300"), 1u) << log_text();
  EXPECT_NE(entry_at("orbel_active_rect"), entry);
  const bool active = env_one("NX_UW_ACTIVE_AREA_TEST"), all = env_one("NX_UW_RECT_ALL_TEST");
  const bool group = env_one("NX_UW_RECT_GROUP_TEST"), named = plat::env("NX_UW_RECT_CALLER").has_value();
  const u64 usual = offset_of("orbel_rect_caller") + 12;
  struct Case {
    u64 caller;
    bool picked;
  };
  const Case cases[] = {
      {usual, !named || all},
      {kNamedCaller, named || all},
      {kGroupCaller, group || all},
      {kGroupCaller + 20, group || all},
      {kGroupCaller + 24, all},
      {0x40, all},
  };
  const u64 runs_before = *reinterpret_cast<const u64*>(sym("orbel_rect_calls"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    const Rect r = rect_run(c.caller, 100.0f, 500.0f, 1, c.caller == usual);
    if (active && c.picked) {
      EXPECT_NEAR(r.left, 100.0f - 200.0f / 3.0f, 1e-3);
      EXPECT_NEAR(r.right, 500.0f + 200.0f / 3.0f, 1e-3);
    } else {
      EXPECT_EQ(r.left, 100.0f);
      EXPECT_EQ(r.right, 500.0f);
    }
    EXPECT_EQ(r.top, 10.0f);
    EXPECT_EQ(r.bottom, 20.0f);
  }
  EXPECT_EQ(*reinterpret_cast<const u64*>(sym("orbel_rect_calls")), runs_before + std::size(cases))
      << "the game's function runs on every call";
  // Invalid, reversed and non-finite rectangles and one past the extension's cap pass unchanged.
  const u64 picked = all || !named ? usual : kNamedCaller;
  EXPECT_EQ(rect_run(picked, 100.0f, 500.0f, 0).left, 100.0f);
  EXPECT_EQ(rect_run(picked, 500.0f, 100.0f).left, 500.0f);
  EXPECT_TRUE(std::isnan(rect_run(picked, NAN, 500.0f).left));
  EXPECT_EQ(rect_run(picked, 0.0f, 60001.0f).left, 0.0f) << "an extension above 10000";
  if (active) {
    const std::string text = log_text();
    EXPECT_NE(text.find("widescreen active-area test: caller=main+" + [&] {
                char b[128];
                std::snprintf(b, sizeof b, "%llx index=7 bounds=100.000,10.000..500.000,20.000 -> x 33.333..566.667",
                              (unsigned long long)picked);
                return std::string(b);
              }()),
              std::string::npos)
        << text;
    for (int i = 0; i < 40; ++i) rect_run(picked);
    EXPECT_EQ(count_of(log_text(), "widescreen active-area test: caller="), all ? 32u : 8u) << "the log's cap";
  }
  if (env_one("NX_UW_RECT_TRACE")) {
    // One line per new caller, 64 callers at most; invalid rectangles say nothing.
    const size_t before = count_of(log_text(), "widescreen rect trace: caller=");
    for (u64 k = 0; k < 80; ++k) rect_run(0x4000 + 4 * k);
    for (u64 k = 0; k < 80; ++k) rect_run(0x4000 + 4 * k);
    rect_run(0x8000, 100.0f, 500.0f, 0);
    const std::string text = log_text();
    EXPECT_EQ(count_of(text, "widescreen rect trace: caller="), 64u) << "the seen set holds 64 callers";
    EXPECT_GT(64u, before);
    EXPECT_EQ(count_of(text, "widescreen rect trace: caller=main+4000 valid=1 bounds=100,10,500,20"), 1u) << text;
  }
}

// NX_UW_ACTIVE_AREA_TEST=1: a row whose function or caller is not where the table says
// installs nothing and says so; an unknown caller 0 reads nothing before the module.
TEST(WideRectSites, MisplacedRowsInstallNothing) {
  const HostFn entry = entry_at("orbel_active_rect");
  const LoadedModule* m = main_module();
  ASSERT_NE(m, nullptr);
  const u64 text = m->info->text_size;
  struct Row {
    u64 site, caller;
  };
  const u64 site = offset_of("orbel_active_rect"), usual = offset_of("orbel_rect_caller") + 12;
  const Row rows[] = {{site + 2, usual}, {text - 8, usual}, {0, usual},      {site, 0},
                      {site, 2},        {site, usual + 2}, {site, text + 4}, {site, usual + 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.site << " " << row.caller);
    WideSites s = wide_sites();
    s.rect.site = row.site;
    s.rect.caller = row.caller;
    const size_t before = count_of(log_text(), "widescreen active-area test: incompatible code or unavailable");
    install_widescreen(s);
    EXPECT_EQ(count_of(log_text(), "widescreen active-area test: incompatible code or unavailable"), before + 1);
    EXPECT_EQ(entry_at("orbel_active_rect"), entry);
  }
  EXPECT_EQ(count_of(log_text(), "widescreen active-area test: hook installed"), 0u);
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
  EXPECT_EQ(count_of(text, "widescreen active-area test"), 0u) << "its own switches only";

  // The camera-entry probe: the first 16 calls and every 10000th.
  init_frame_step(main_frame_step_page());
  EXPECT_EQ(count_of(text, "widescreen camera-entry: probe installed at main+380"), 1u) << text;
  for (int i = 0; i < 20001; ++i) call_guest("orbel_camera_entry", 0x77);
  const std::string entries = log_text();
  EXPECT_EQ(count_of(entries, "widescreen camera-entry: count="), 18u);
  EXPECT_EQ(count_of(entries, "widescreen camera-entry: count=10001 caller=0 object=77 runtime-aspect=1.77778"), 1u)
      << entries;

  // The calls probe and the trace lines at the first present, then 10 s on.
  EXPECT_EQ(count_of(text, "widescreen calls: probe installed at main+3c0"), 1u) << text;
  call_guest("orbel_live_values");
  for (int i = 0; i < 5; ++i) call_guest("orbel_wide_counted");
  const u64 t0 = 1'000'000'000'000;
  widescreen_trace(t0);
  for (int i = 0; i < 3; ++i) call_guest("orbel_wide_counted");
  widescreen_trace(t0 + 9'999'999'999);
  widescreen_trace(t0 + 10'000'000'000);
  widescreen_trace(t0 + 15'000'000'000);
  const std::string lines = log_text();
  EXPECT_EQ(count_of(lines, "widescreen calls: main+3c0 last 10s = "), 2u) << lines;
  EXPECT_NE(lines.find("widescreen calls: main+3c0 last 10s = 5\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("widescreen calls: main+3c0 last 10s = 3\n"), std::string::npos) << lines;
  const u64 bss = main_module()->info->bss_offset + 0x40;
  const char* values[4] = {"1280.000 x 720.000", "1920.000 x 1080.000", "1.500 x 2.250", "0.500 x 0.250"};
  for (int i = 0; i < 4; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "widescreen live: main+%llx = %s", (unsigned long long)(bss + 8 * u64(i)),
                  values[i]);
    EXPECT_EQ(count_of(lines, line), 2u) << line << "\n" << lines;
  }
}

// NX_ORBEL_WIDESCREEN_TRACE=1: the counted function's row elsewhere logs its line; the
// live pairs stop at the first that does not lie whole in the bss.
TEST(WideTraceSites, CountedRowsAndLivePairs) {
  const LoadedModule* m = main_module();
  ASSERT_NE(m, nullptr);
  WideSites s = wide_sites();
  s.probes.counted.offset += 2;
  s.probes.camera_entry += 2;
  const u64 bss_end = m->info->bss_offset + m->info->bss_size;
  s.probes.live[1] = bss_end - 4;
  install_widescreen(s);
  const std::string text = log_text();
  EXPECT_EQ(count_of(text, "widescreen calls: incompatible game code; probe disabled"), 1u) << text;
  EXPECT_EQ(count_of(text, "widescreen camera-entry"), 0u) << "fails silently";
  widescreen_trace(5);
  EXPECT_EQ(count_of(log_text(), "widescreen live: main+"), 1u) << log_text();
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
