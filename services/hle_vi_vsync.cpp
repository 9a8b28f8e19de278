// The display's vertical-blank event and tick counter: one "vsync" thread ticks on the
// display's vertical blank, else on a 60 Hz timer measured from the previous deadline,
// and every 2 ms while fast-forward is held.
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "services/hle_vi.h"

namespace nx {

namespace {

// Looked up among the guest's own symbols, so the guest's event object is set up by its own code
// around handles from this file.
constexpr const char* kAttachSystemEvent = "_ZN2nn2os17AttachSystemEventEPNS0_15SystemEventTypeEjbjbNS0_14EventClearModeE";

// Never freed: the thread ticks until the process is gone, static destructors included.
struct Vsync {
  // One state is shared by both kernel events and by tick, so a single signal reaches whichever
  // handle the guest waits on.
  std::shared_ptr<EventState> state = std::make_shared<EventState>();
  std::mutex tick_m;
  std::condition_variable tick_cv;
  // Counts ticks since the thread started; vsync_wait compares targets against it.
  u64 ticks = 0;  // under tick_m
  // Guards the single start of the vsync thread, whether the first caller is the guest or
  // vsync_wait.
  std::once_flag start;
};
Vsync& g_vsync = *new Vsync;

void tick() {
  // Kernel waiters are woken first. The count is then raised under tick_m before tick_cv is
  // notified, so a vsync_wait that has just checked the predicate cannot miss the change.
  g_vsync.state->signaled.store(true);
  notify_all();
  {
    std::lock_guard<std::mutex> lock(g_vsync.tick_m);
    ++g_vsync.ticks;
  }
  g_vsync.tick_cv.notify_all();
}

void vsync_thread(void*) {
  plat::set_thread_name("vsync");
  u64 t = plat::monotonic_ns();
  for (;;) {
    // The fast-forward and vertical-blank paths reset t to now. When the timer path takes over, it
    // starts one period from the latest tick instead of catching up on time spent elsewhere.
    if (plat::fast_forward()) {
      plat::sleep_ns(2'000'000);
      t = plat::monotonic_ns();
    } else if (plat::wait_vblank()) {
      t = plat::monotonic_ns();
    } else {
      // Deadlines advance by whole periods from the previous deadline, so late ticks do not make
      // the rate drift. When behind, the sleep is not positive and the tick comes at once.
      vi::TimerStep s = vi::timer_step(t, plat::monotonic_ns());
      t = s.deadline;
      if (s.sleep_ns > 0) plat::sleep_ns(s.sleep_ns);
    }
    tick();
  }
}

void start_vsync() {
  std::call_once(g_vsync.start, [] {
    plat::ThreadHandle t = plat::start_thread(vsync_thread, nullptr, 0);
    // If the thread cannot start, call_once still completes, so there is no second attempt.
    if (!t) {
      log("vi: cannot start the vsync thread");
      return;
    }
    plat::close_thread(t);
  });
}

void get_display_vsync_event(CPU& cpu) {
  // Two kernel events on the same state. The one added first becomes the handle passed in x1, and
  // the other goes in x3.
  auto second = std::make_shared<KEvent>(g_vsync.state);
  auto first = std::make_shared<KEvent>(g_vsync.state);
  u32 r = handle_add(first);
  u32 w = handle_add(second);
  static const u64 attach = find_symbol(kAttachSystemEvent);
  if (attach) {
    u64 saved[8];
    // x0..x7 are saved and restored around the guest call. x0 therefore still holds the guest's
    // first argument going into the call, and the registers the caller sees are unchanged apart
    // from the result.
    std::memcpy(saved, cpu.x, sizeof saved);
    cpu.x[1] = r;
    cpu.x[2] = 1;
    cpu.x[3] = w;
    cpu.x[4] = 1;
    cpu.x[5] = 1;
    call(cpu, attach);
    std::memcpy(cpu.x, saved, sizeof saved);
  } else {
    log("vi: nn::os::AttachSystemEvent not found: the vsync event stays unattached");
  }
  start_vsync();
  cpu.x[0] = 0;
}

// Used for the graphics allocator setters and graphics initialisation, which have nothing to
// record here.
void does_nothing(CPU&) {}

HleRegistrar r_vsync_event("_ZN2nn2vi20GetDisplayVsyncEventEPNS_2os15SystemEventTypeEPNS0_7DisplayE",
                           hle_fn<get_display_vsync_event>);
HleRegistrar r_allocator("_ZN2nv20SetGraphicsAllocatorEPFPvmmS0_EPFvS0_S0_EPFS0_S0_mS0_ES0_", hle_fn<does_nothing>);
HleRegistrar r_devtools_allocator("_ZN2nv28SetGraphicsDevtoolsAllocatorEPFPvmmS0_EPFvS0_S0_EPFS0_S0_mS0_ES0_",
                                  hle_fn<does_nothing>);
HleRegistrar r_initialize_graphics("_ZN2nv18InitializeGraphicsEPvm", hle_fn<does_nothing>);

}  // namespace

u64 vsync_wait(u64 target) {
  start_vsync();
  std::unique_lock<std::mutex> lock(g_vsync.tick_m);
  // A target of 0, or one already reached, returns at once. The value returned can pass the target
  // if several ticks came while the waiter slept.
  g_vsync.tick_cv.wait(lock, [&] { return g_vsync.ticks >= target; });
  return g_vsync.ticks;
}

namespace vi {

TimerStep timer_step(u64 deadline, u64 now) {
  // With deadline 1,000 and now 5,000,000, next is 16,667,667 and the sleep is 11,667,667 ns. If
  // now is past next, the wrapped difference becomes a negative sleep.
  u64 next = deadline + kPeriodNs;
  return {next, s64(next - now)};
}

}  // namespace vi
}  // namespace nx
