// The ultrawide camera rewrite over the synthetic game's heap cameras: the scan thread
// finds them, presents widen them, a heap that shrinks and grows under scans stays safe.
// The factor and NX_UW_CAMERA are read once: each test is its own CTest entry (tests.cmake).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "game/uw_cameras.h"
#include "platform/os/plat.h"
#include "runtime/memory.h"
#include "tests/game/guest_sites_fixture.h"

namespace nx::game {
namespace {

using namespace test_sites;

constexpr u32 kSixteenNine = 0x3FE38E39;
constexpr u64 kHeapBytes = 8ull << 20;

u32 target_bits() {
  const float t = (2560.0f / 1080.0f) / (16.0f / 9.0f) * (16.0f / 9.0f);
  u32 bits;
  std::memcpy(&bits, &t, 4);
  return bits;
}

// The aspect word of each of `count` planted cameras.
std::vector<u32> aspects(u64 heap, u64 count) {
  std::vector<u32> out;
  const u64 gap = (kHeapBytes / count) & ~u64(15);
  for (u64 i = 0; i < count; ++i)
    out.push_back(std::atomic_ref<u32>(*reinterpret_cast<u32*>(heap + 0x18 + i * gap)).load());
  return out;
}

bool scan_thread_runs() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "uw-camscan") return true;
  }
  return false;
}

// NX_ULTRAWIDE=2560x1080: 20 cameras read the target after the first scan and a present,
// and the one the game rewrites each frame is widened again at every present.
TEST(UwCameras, PresentsWidenThePlantedCameras) {
  const u64 heap = call_guest("orbel_camera_heap", 0, kHeapBytes, 20);
  ASSERT_EQ(heap, kHeapBase);
  nvn::uw_cameras(1);
  // The first scan runs at the thread's start; wait for its line, however long it takes.
  while (log_text().find("nvn: ultrawide: camera scan") == std::string::npos) plat::sleep_ns(5'000'000);
  EXPECT_NE(log_text().find("ms, 20 cameras"), std::string::npos) << log_text();
  EXPECT_TRUE(scan_thread_runs());
  for (u64 present = 2; present < 6; ++present) {
    call_guest("orbel_camera_heap", 1);
    EXPECT_EQ(aspects(heap, 20)[0], kSixteenNine);
    nvn::uw_cameras(present);
    for (u32 a : aspects(heap, 20)) EXPECT_EQ(a, target_bits()) << "present " << present;
  }
}

// NX_ULTRAWIDE=2560x1080 NX_UW_CAMERA=0: no scan thread, and even listed cameras keep 16/9.
TEST(UwCamerasOff, CamerasKeepTheirAspect) {
  const u64 heap = call_guest("orbel_camera_heap", 0, kHeapBytes, 20);
  EXPECT_EQ(nvn::scan_cameras(0), 20u);
  for (u64 present = 1; present < 4; ++present) nvn::uw_cameras(present);
  for (u32 a : aspects(heap, 20)) EXPECT_EQ(a, kSixteenNine);
  EXPECT_FALSE(scan_thread_runs());
}

// NX_ULTRAWIDE=2560x1080: the heap shrinks and grows 1000 times while another thread
// scans without pause and every resize is followed by a present; nothing touches a
// decommitted page, and the cameras are found again at the end.
TEST(UwCameraStress, HeapShrinksAndGrowsDuringScans) {
  call_guest("orbel_camera_heap", 0, kHeapBytes, 20);
  std::atomic<bool> stop{false};
  std::atomic<u64> scans{0};
  std::thread scanner([&] {
    while (!stop.load()) {
      nvn::scan_cameras(0);
      scans.fetch_add(1);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    call_guest("orbel_camera_heap", 2, 2ull << 20);
    nvn::uw_cameras(2 * u64(i) + 1);
    call_guest("orbel_camera_heap", 0, kHeapBytes, 20);
    nvn::uw_cameras(2 * u64(i) + 2);
  }
  while (scans.load() < 3) plat::sleep_ns(1'000'000);
  stop = true;
  scanner.join();
  EXPECT_EQ(nvn::scan_cameras(0), 20u);
}

// Set in the child below: a scan runs once every static object has been destroyed.
std::atomic<bool> g_scan_at_the_end{false};

// Runs after the exit handlers and static destructors, as the scan thread may.
[[gnu::destructor]] void scan_at_the_end() {
  if (!g_scan_at_the_end.load()) return;
  std::fprintf(stderr, "scanned after exit: %zu cameras\n", nvn::scan_cameras(0));
}

// NX_ULTRAWIDE=2560x1080: the scan thread runs until the process ends, so a scan may
// finish after the exit handlers ran. It writes a camera list that is still there (the
// thread sanitizer's lane reports a write into a freed one).
TEST(UwCameraExit, AScanAfterTheExitHandlersWritesALiveList) {
  EXPECT_EXIT(
      {
        call_guest("orbel_camera_heap", 0, kHeapBytes, 20);
        if (nvn::scan_cameras(0) != 20) std::_Exit(3);
        g_scan_at_the_end = true;
        std::exit(0);
      },
      testing::ExitedWithCode(0), "scanned after exit: 20 cameras\n");
}

// The camera test itself: only whole records with 16/9 or the target, never a word past
// the limit.
TEST(UwCameraScan, FindsWholeRecordsOnly) {
  std::vector<u32> words(64, 0);
  auto plant = [&](size_t at, u32 aspect) {
    words[at] = 0x447A0000;
    words[at + 1] = 0x3F490FDB;
    words[at + 2] = aspect;
  };
  plant(0, kSixteenNine);        // aspect at word 2
  plant(10, 0x40000000);         // aspect 2.0: not a camera here
  plant(20, 0x40178000);         // the target given below
  plant(61, kSixteenNine);       // aspect at word 63, the last
  const u64 base = reinterpret_cast<u64>(words.data());
  std::vector<u64> found;
  nvn::find_cameras(base + 8, base + 256, 0x40178000, found);
  EXPECT_EQ(found, (std::vector<u64>{base + 8, base + 88, base + 252}));
  found.clear();
  nvn::find_cameras(base + 8, base + 255, 0x40178000, found);
  EXPECT_EQ(found.size(), 2u) << "the last record ends past the limit";
  found.clear();
  nvn::find_cameras(base + 12, base + 12, 0, found);
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace nx::game
