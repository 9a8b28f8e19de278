// "appletOE" through Service::handle with built requests. Switches read once per process
// (NX_HANDHELD, NX_ORBEL_WIDE_GUEST_RES) and the display version are exercised by the
// CTest entries of tests.cmake, each with its own environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/os/window/window_size.h"
#include "runtime/kernel.h"
#include "runtime/service.h"
#include "services/display_settings.h"
#include "services/profiles.h"
#include "services/svc_account.h"
#include "services/svc_am.h"
#include "tests/support/service_call.h"
#include "tests/support/child.h"

using namespace nx;

namespace {

const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// The data folder: the default profile and a build record ("none": no record at all).
struct DataFolder : testing::Environment {
  test::TempDir dir;
  void SetUp() override {
    std::string record = env_or("APPLET_TEST_BUILD_RECORD", "version 1.2.1\r\n");
    if (record != "none") {
      std::filesystem::create_directories(dir / "game");
      test::write_file(dir / "game/build-id.txt", record);
    }
    setenv("NX_DATA_ROOT", dir.path().c_str(), 1);
  }
};
testing::Environment* const g_data = testing::AddGlobalTestEnvironment(new DataFolder);

bool handheld() { return std::getenv("NX_HANDHELD") != nullptr; }
bool wide() { return std::getenv("NX_ORBEL_WIDE_GUEST_RES") != nullptr; }

using test::at;
using test::buf;
using test::bytes;
using test::call;
using test::Call;

std::shared_ptr<Service> open(Service& s, u32 cmd) {
  Call c = call(s, cmd);
  EXPECT_EQ(c.result, 0u);
  EXPECT_EQ(c.ctx.out_objects.size(), 1u);
  return c.ctx.out_objects.empty() ? std::make_shared<Service>("none") : c.ctx.out_objects[0];
}

std::shared_ptr<Service> proxy() { return open(*make_service("appletOE"), 0); }

bool event_signaled(u32 handle) {
  auto ev = handle_get_as<KEvent>(handle);
  EXPECT_TRUE(ev) << handle;
  return ev && ev->signaled();
}

std::string captured(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::pair<u32, u32> resolution(Service& getter) {
  Call c = call(getter, 60);
  EXPECT_EQ(c.ctx.out.size(), 8u);
  u32 wh[2] = {};
  std::memcpy(wh, c.ctx.out.data(), std::min<std::size_t>(8, c.ctx.out.size()));
  return {wh[0], wh[1]};
}

}  // namespace

TEST(Applet, ProxyOpensEveryInterface) {
  auto p = proxy();
  EXPECT_EQ(p->name, "IApplicationProxy");
  const std::pair<u32, const char*> subs[] = {
      {0, "ICommonStateGetter"},     {1, "ISelfController"},        {2, "IWindowController"},
      {3, "IAudioController"},       {4, "IDisplayController"},     {10, "IProcessWindingController"},
      {11, "ILibraryAppletCreator"}, {20, "IApplicationFunctions"}, {1000, "IDebugFunctions"}};
  for (auto [cmd, name] : subs) EXPECT_EQ(open(*p, cmd)->name, name);
  // Interfaces without commands answer every request with success and nothing.
  Call stub = call(*open(*p, 3), 5);
  EXPECT_EQ(stub.result, 0u);
  EXPECT_TRUE(stub.ctx.out.empty());

  auto self = open(*p, 1);
  EXPECT_EQ(call(*self, 40).ctx.out, bytes<u64>({1}));
  for (u32 cmd : {19u, 50u, 71u, 110u}) {
    Call ev = call(*self, cmd);
    ASSERT_EQ(ev.ctx.out_copy.size(), 1u) << cmd;
    EXPECT_FALSE(event_signaled(ev.ctx.out_copy[0]));
  }
  EXPECT_TRUE(call(*self, 0).ctx.out.empty());
  EXPECT_EQ(call(*open(*p, 2), 1).ctx.out, bytes<u64>({0x51}));

  auto getter = open(*p, 0);
  EXPECT_EQ(call(*getter, 9).ctx.out, bytes<u8>({1}));
  Call idle = call(*getter, 61);
  ASSERT_EQ(idle.ctx.out_copy.size(), 1u);
  EXPECT_FALSE(event_signaled(idle.ctx.out_copy[0]));

  auto fns = open(*p, 20);
  EXPECT_EQ(call(*fns, 20).ctx.out, bytes<u64>({0}));
  EXPECT_EQ(call(*fns, 40).ctx.out, bytes<u8>({0}));
  EXPECT_EQ(call(*fns, 50).ctx.out, bytes<u64>({0x1234, 0x5678}));
  EXPECT_EQ(call(*fns, 130).ctx.out_copy.size(), 1u);
  EXPECT_TRUE(call(*fns, 210).ctx.out.empty());
}

TEST(Applet, MessagesDrainInOrderAndTheEventFollows) {
  auto getter = open(*proxy(), 0);
  Call first = call(*getter, 0);
  ASSERT_EQ(first.ctx.out_copy.size(), 1u);
  const u32 early = first.ctx.out_copy[0];
  EXPECT_TRUE(event_signaled(early));
  for (u32 msg : kInitialAppletMessages) {
    Call pop = call(*getter, 1);
    EXPECT_EQ(pop.result, 0u);
    EXPECT_EQ(pop.ctx.out, bytes<u32>({msg}));
  }
  EXPECT_FALSE(event_signaled(early));  // the queue ran dry: the shared flag is clear
  for (int i = 0; i < 2; ++i) {
    Call empty = call(*getter, 1);
    EXPECT_EQ(empty.result, 0x680u);
    EXPECT_TRUE(empty.ctx.out.empty());
  }
  // Another getter shares the one queue; a handle taken now is clear.
  auto other = open(*proxy(), 0);
  EXPECT_EQ(call(*other, 1).result, 0x680u);
  Call late = call(*other, 0);
  ASSERT_EQ(late.ctx.out_copy.size(), 1u);
  EXPECT_NE(late.ctx.out_copy[0], early);
  EXPECT_FALSE(event_signaled(late.ctx.out_copy[0]));
}

TEST(Applet, OperationAndPerformanceMode) {
  auto getter = open(*proxy(), 0);
  const u8 mode = handheld() ? 0 : 1;
  EXPECT_EQ(call(*getter, 5).ctx.out, bytes<u8>({mode}));
  EXPECT_EQ(call(*getter, 6).ctx.out, bytes<u32>({mode}));
  if (wide()) GTEST_SKIP() << "the wide entry checks the size";
  set_internal_resolution_preset(0);
  const auto expect = handheld() ? std::make_pair(1280u, 720u) : std::make_pair(1920u, 1080u);
  std::string log = captured([&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(resolution(*getter), expect);
  });
  EXPECT_EQ(count(log, "am: GetDefaultDisplayResolution preset 0 -> " + std::to_string(expect.first) + "x" +
                           std::to_string(expect.second) + "\n"),
            1)
      << log;
}

TEST(Applet, DefaultResolutionTable) {
  if (wide()) GTEST_SKIP() << "the wide entry checks the size";
  auto getter = open(*proxy(), 0);
  const std::tuple<int, u32, u32> table[] = {{1, 1280, 720}, {2, 1600, 900}, {3, 1920, 1080}, {4, 2560, 1440},
                                             {5, 3840, 2160}, {7, 960, 540},  {8, 854, 480},   {9, 640, 360}};
  for (auto [preset, w, h] : table) {
    set_internal_resolution_preset(preset);
    std::string log = captured([&] {
      EXPECT_EQ(resolution(*getter), std::make_pair(w, h)) << preset;
      resolution(*getter);
    });
    EXPECT_EQ(count(log, "am: GetDefaultDisplayResolution preset " + std::to_string(preset) + " -> " +
                             std::to_string(w) + "x" + std::to_string(h) + "\n"),
              1)
        << log;
  }
  // Native: the native render width at 16:9.
  set_native_render_width(2560);
  set_internal_resolution_preset(6);
  EXPECT_EQ(resolution(*getter), std::make_pair(2560u, 1440u));
  set_internal_resolution_preset(0);
}

TEST(Applet, WideGuestResolution) {
  if (!wide()) GTEST_SKIP() << "runs in the entry with NX_ORBEL_WIDE_GUEST_RES set";
  auto getter = open(*proxy(), 0);
  set_internal_resolution_preset(3);
  plat::set_window_size(0, 0);  // no window yet: the table size
  EXPECT_EQ(resolution(*getter), std::make_pair(1920u, 1080u));
  plat::set_window_size(2560, 1080);
  std::string log = captured([&] {
    EXPECT_EQ(resolution(*getter), std::make_pair(2560u, 1080u));
    EXPECT_EQ(resolution(*getter), std::make_pair(2560u, 1080u));
  });
  EXPECT_EQ(count(log, "am: experimental wide guest resolution 2560x1080 (host 2560x1080)\n"), 1) << log;
  plat::set_window_size(1280, 1024);  // narrower than 16:9 keeps the table width
  EXPECT_EQ(resolution(*getter), std::make_pair(1920u, 1080u));
  plat::set_window_size(3440, 1440);  // 1080 x 3440 / 1440 = 2580
  EXPECT_EQ(resolution(*getter), std::make_pair(2580u, 1080u));
}

TEST(Applet, LaunchParameterIsHandedOutOnce) {
  auto fns = open(*proxy(), 20);
  EXPECT_EQ(call(*fns, 1, bytes<u32>({1})).result, 0x2A80u);
  EXPECT_EQ(call(*fns, 1, bytes<u16>({2})).result, 0x2A80u);  // payload too short
  Call got = call(*fns, 1, bytes<u32>({kLaunchParameterPreselectedUser}));
  EXPECT_EQ(got.result, 0u);
  ASSERT_EQ(got.ctx.out_objects.size(), 1u);
  auto storage = got.ctx.out_objects[0];
  EXPECT_EQ(storage->name, "IStorage");
  auto accessor = open(*storage, 0);
  std::vector<u8> record(kPreselectedUserSize);
  s64 offset = 0;
  IpcCtx read;
  read.cmd = 11;
  read.data = reinterpret_cast<const u8*>(&offset);
  read.size = 8;
  read.b.push_back({reinterpret_cast<u64>(record.data()), record.size()});
  EXPECT_EQ(accessor->handle(read), 0u);
  u32 magic;
  u64 lo, hi;
  std::memcpy(&magic, &record[0], 4);
  std::memcpy(&lo, &record[8], 8);
  std::memcpy(&hi, &record[16], 8);
  EXPECT_EQ(magic, kPreselectedUserMagic);
  EXPECT_EQ(lo, profiles::current().uid_lo);
  EXPECT_EQ(hi, profiles::current().uid_hi);

  Call again = call(*open(*proxy(), 20), 1, bytes<u32>({kLaunchParameterPreselectedUser}));
  EXPECT_EQ(again.result, 0x2A80u);
  EXPECT_TRUE(again.ctx.out.empty());
  EXPECT_TRUE(again.ctx.out_objects.empty());
}

TEST(Applet, DesiredLanguage) {
  auto fns = open(*proxy(), 20);
  set_game_language(10);
  std::string log = captured([&] {
    EXPECT_EQ(call(*fns, 21).ctx.out, bytes<u8>({'z', 'h', '-', 'H', 'a', 'n', 's', 0}));
    call(*fns, 21);
  });
  EXPECT_EQ(count(log, "oe: GetDesiredLanguage -> zh-Hans\n"), 1) << log;
  set_game_language(0);
  EXPECT_EQ(call(*fns, 21).ctx.out, bytes<u8>({'e', 'n', '-', 'U', 'S', 0, 0, 0}));
}

TEST(Applet, DisplayVersion) {
  auto fns = open(*proxy(), 20);
  const std::string expect = env_or("APPLET_TEST_DISPLAY_VERSION", "1.2.1");
  std::string log = captured([&] {
    for (int i = 0; i < 2; ++i) {
      Call v = call(*fns, 23);
      std::vector<u8> want(16, 0);
      std::memcpy(want.data(), expect.data(), expect.size());
      EXPECT_EQ(v.ctx.out, want);
    }
  });
  EXPECT_EQ(count(log, "oe: GetDisplayVersion -> " + expect + "\n"), 1) << log;
}
