// Guest memory unmapped by one thread while the runtime uses it for another: a request's
// buffers stay until the handler is done, and a condition waiter whose words go is woken
// with 0xD401 instead of having them touched. Each race runs many rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/service.h"
#include "runtime/session.h"
#include "runtime/svc.h"
#include "runtime/thread.h"
#include "tests/ipc/message_builder.h"
#include "tests/support/wait.h"
#include "tests/svc/svc_fixture.h"

using namespace nx;

namespace {

constexpr int kRounds = 200;
constexpr u64 kSrc = kHeapBase;                // heap page the mapping mirrors
constexpr u64 kDst = kAliasBase + 0x4000000;   // the mapping that goes away
constexpr u64 kKeyPage = kHeapBase + 0x10000;  // stays mapped

// The handler tells the unmapping thread it has started, waits until that thread is
// about to unmap, gives it a moment, then writes its receive buffer.
std::atomic<bool> g_inside{false}, g_unmapping{false};

void widen_window() {
  g_inside = true;
  while (!g_unmapping) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::microseconds(300));
}

ServiceRegistrar g_slow("test:slow", [] {
  auto s = std::make_shared<Service>("test:slow");
  s->handlers[1] = [](IpcCtx& ctx) {
    widen_window();
    for (const Buffer& b : ctx.b) std::memset(reinterpret_cast<void*>(b.addr), 0x55, b.size);
    return 0u;
  };
  return s;
});

class UnmapRace : public svc_test::SvcFixture {
 protected:
  void SetUp() override { ASSERT_EQ(call(0x01, {0, 0x100000}), 0u); }

  void map() { ASSERT_EQ(call(0x04, {kDst, kSrc, 0x1000}), 0u); }

  // Unmaps kDst on a thread of its own once the handler is inside.
  std::thread unmap_when_inside(std::atomic<u32>& result) {
    g_inside = false;
    g_unmapping = false;
    return std::thread([&result] {
      while (!g_inside) std::this_thread::yield();
      g_unmapping = true;
      CPU cpu{};
      cpu.x[0] = kDst, cpu.x[1] = kSrc, cpu.x[2] = 0x1000;
      svc(cpu, 0x05, 0);
      result = u32(cpu.x[0]);
    });
  }
};

// A receive buffer, and the user buffer the request and reply live in, are released
// only after the request: the handler's write lands and reaches the source through the
// unmap's copy-back.
TEST_F(UnmapRace, RequestBuffersOutliveTheirRequest) {
  u32 session = new_session_handle(make_service("test:slow"));
  for (bool user_buffer : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      map();
      std::memset(reinterpret_cast<void*>(kSrc), 0, 0x1000);
      test::MessageBuilder m;
      m.add_abw('b', kDst + 0x800, 0x800);
      m.cmif(1, {});
      std::vector<u8> msg = m.build();
      std::atomic<u32> unmapped{~0u};
      std::thread t = unmap_when_inside(unmapped);
      u64 result;
      if (user_buffer) {
        std::memcpy(reinterpret_cast<void*>(kDst), msg.data(), msg.size());
        result = call(0x22, {kDst, 0x800, session});
      } else {
        result = ipc_request(cpu, session, reinterpret_cast<u64>(msg.data()), msg.size());
      }
      t.join();
      ASSERT_EQ(result, 0u) << "round " << round << (user_buffer ? " (user buffer)" : "");
      ASSERT_EQ(unmapped.load(), 0u) << "round " << round;
      ASSERT_EQ(vm_query(kDst).state, u32(kMemFree));
      ASSERT_EQ(reinterpret_cast<u8*>(kSrc)[0x800], 0x55) << "round " << round;
      if (user_buffer) {
        u32 magic;
        std::memcpy(&magic, reinterpret_cast<u8*>(kSrc) + 16, 4);
        ASSERT_EQ(magic, kMagicSfco) << "round " << round << ": the reply was not written";
      }
    }
  }
  handle_close(session);
}

// A condition waiter whose mutex or condition word is unmapped is woken with 0xD401;
// the signal (or its time-out) that follows touches neither word.
TEST_F(UnmapRace, ConditionWaiterWhoseWordsGoIsWokenWith0xD401) {
  struct Case {
    const char* what;
    u64 mutex, key;
    s64 timeout;
  };
  const Case cases[] = {
      {"mutex unmapped, then signalled", kDst, kKeyPage, -1},
      {"condition unmapped before its time-out", kKeyPage + 4, kDst + 4, 60'000'000'000},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      map();
      auto me = std::make_shared<KThread>();
      me->handle = 0x7777;
      std::atomic<u32> woke{~0u};
      std::thread waiter([&] {
        kstate::t_self = me.get();
        CPU wcpu{};
        std::memcpy(reinterpret_cast<void*>(c.mutex), &me->handle, 4);  // owned by the waiter
        wcpu.x[0] = c.mutex, wcpu.x[1] = c.key, wcpu.x[2] = me->handle, wcpu.x[3] = u64(c.timeout);
        svc(wcpu, 0x1C, 0);
        woke = u32(wcpu.x[0]);
        kstate::t_self = nullptr;
      });
      ASSERT_TRUE(nx::test::wait_until([&] {
        std::lock_guard<KernelLock> lk(kstate::g_k);
        return !kstate::g_cv_waiters.empty();
      })) << c.what;
      ASSERT_EQ(call(0x05, {kDst, kSrc, 0x1000}), 0u) << c.what;
      if (c.timeout < 0) {
        EXPECT_EQ(call(0x1D, {kKeyPage, 1}), 0u) << c.what;
      }
      waiter.join();
      ASSERT_EQ(woke.load(), 0xD401u) << c.what << ", round " << round;
      std::lock_guard<KernelLock> lk(kstate::g_k);
      ASSERT_TRUE(kstate::g_cv_waiters.empty() && kstate::g_mutex_waiters.empty()) << c.what;
    }
  }
}

}  // namespace
