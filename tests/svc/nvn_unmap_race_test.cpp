// Guest memory unmapped by one guest thread while an NVN entry point on another reads an
// array it checked: the unmap waits until the call is done with it, so the call records
// the whole array or, when the unmap came first, refuses it; the host never faults. Each
// race runs NX_RACE_ROUNDS rounds (200 unless set, 20 under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "nvn/front/nvn_cmd.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "runtime/svc.h"
#include "tests/svc/svc_fixture.h"

using namespace nx;

namespace {

constexpr u64 kArray = kAliasBase + 0x8000000;  // physical memory the other thread unmaps
constexpr u64 kHandles = 1ull << 14;            // long enough to be read over milliseconds
constexpr u64 kBytes = kHandles * 8;

// An unmap that does not wait faults the host in the first round. Under the thread
// sanitizer a round costs forty times more (the recorded list's growth is checked byte by
// byte) and the unmap always lands inside the call, so more rounds see nothing new.
int rounds() {
  const char* v = std::getenv("NX_RACE_ROUNDS");
#if defined(__SANITIZE_THREAD__)
  return v ? std::atoi(v) : 20;
#else
  return v ? std::atoi(v) : 200;
#endif
}

u64 nvn_call(const char* name, std::initializer_list<u64> args) {
  CPU cpu{};
  int k = 0;
  for (u64 a : args) cpu.x[k++] = a;
  HostFn fn = hle_lookup(name);
  EXPECT_TRUE(fn) << name;
  if (fn) fn(cpu);
  return cpu.x[0];
}

class NvnUnmapRace : public svc_test::SvcFixture {};

TEST_F(NvnUnmapRace, CallCommandsArrayOutlivesTheCall) {
  alignas(16) static u8 object[256];
  const u64 cb = reinterpret_cast<u64>(object);
  nvn_call("nvnCommandBufferInitialize", {cb, 0});
  u32 whole = 0, refused = 0;
  for (int round = 0; round < rounds(); ++round) {
    ASSERT_EQ(map_physical_memory(kArray, kBytes), 0u) << "round " << round;
    u64* handles = reinterpret_cast<u64*>(kArray);
    for (u64 k = 0; k < kHandles; ++k) handles[k] = 0x1000 + k;
    nvn_call("nvnCommandBufferBeginRecording", {cb});
    std::atomic<bool> calling{false};
    std::atomic<u32> unmapped{~0u};
    std::thread other([&] {
      while (!calling) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(500 + 300 * (round % 5)));
      unmapped = unmap_physical_memory(kArray, kBytes);
    });
    calling = true;
    nvn_call("nvnCommandBufferCallCommands", {cb, kHandles, kArray});
    other.join();
    ASSERT_EQ(unmapped.load(), 0u) << "round " << round;
    ASSERT_EQ(vm_query(kArray).state, u32(kMemFree));
    const u64 list = nvn_call("nvnCommandBufferEndRecording", {cb});
    const std::shared_ptr<nvn::CmdList> recorded = nvn::command_list(list);
    const u64 n = recorded ? recorded->commands.size() : 0;
    ASSERT_TRUE(n == 0 || n == kHandles) << "round " << round << ": " << n << " of " << kHandles << " recorded";
    if (n) {
      ASSERT_EQ(recorded->commands.back().a[0], 0x1000 + kHandles - 1) << "round " << round;
      ++whole;
    } else {
      ++refused;
    }
  }
  nvn_call("nvnCommandBufferFinalize", {cb});
  // The unmap almost always lands inside the call, which then finishes the array.
  std::printf("%u calls read their whole array, %u were refused\n", whole, refused);
  EXPECT_GT(whole, 0u);
}

}  // namespace
