// The demo's nnMain: what a small game does first. It logs through the guest's
// debug-string call, runs a second guest thread and waits for it, asks the service
// manager for a service, reads a text file of its ROM content, opens its display, records,
// submits and presents three frames of the full scene and checks what its compute
// wrote (aborting through the break call when it is wrong), takes a long jump back to
// its own setjmp frame, and exits through the exit call.
//
// NX_DEMO_SCENARIO picks a failure instead of the exit (tests):
//   crash     a guest fault: a store to guest memory that is not mapped
//   longjmp   a long jump that no setjmp frame takes
//   return    nnMain returns while a second thread still sleeps; nn::init::Start
//             then returns to its caller's link register
//   return-host  the same, but nn::init::Start returns to its host caller
//   nvn       looks its NVN functions up and calls a few before the usual run
//   deep-stack   uses 48 MiB of host stack on the main guest thread first (recompiled
//             code may: every guest thread has 64 MiB), then runs as usual
//   window    stays, sleeping, instead of the exit call, until the window is closed
//   frames    after the usual run, draws the full scene every frame with a marker that
//             moves and answers player 1's pad (demo_frames_loop), until the window is
//             closed; what scripts/run.sh plays
//   vk        renders through its own Vulkan (vk_demo) instead of the NVN frames: a
//             colour read back, then 5 frames into a swapchain of 4 B8G8R8A8_UNORM
//             images at the surface's extent; "vk:<images>:<width>x<height>:<frames>"
//             asks for others (0x0: the surface's extent), and a trailing ":hold" stays
//             after the frames, as "window" does
//   play      opens its display and plays the small course (play_course), goal at frame
//             140 of 180; play-down: the player goes down at frame 20 of 60
#include <alloca.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/longjmp.h"
#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::u32;
using guest::u64;

GUEST_DATA(kMain, "demo_sm_port", std::string("sm:\0", 4), true);
GUEST_IMPORT(kMain, "longjmp");

namespace {

constexpr u64 kHeapSize = 0x400000;
constexpr u64 kWorkerStackTop = 0x100000;  // from the heap's start
constexpr u64 kScratch = 0x100000;         // text and small records
constexpr u64 kFileWork = 0x110000;        // the file reader's out values, cache and text
constexpr u64 kFileWorkSize = 0x2000;
constexpr u64 kFrameWork = 0x120000;       // the frames' pool and NVN objects (0xA0000 bytes)
constexpr u64 kLoopWork = 0x200000;        // the frame loop's pool and NVN objects (0xA0000 bytes)
constexpr u64 kPlayWork = 0x300000;        // the course's scratch memory and player (0x10000 bytes)
constexpr u64 kUnmapped = 0x4010000000;    // inside the modules region, past both modules
constexpr u32 kSfci = 0x49434653;

u64 g_heap = 0;

void say(nx::CPU& cpu, const char* fmt, ...) {
  char* text = reinterpret_cast<char*>(g_heap + kScratch);
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, 512, fmt, ap);
  va_end(ap);
  cpu.x[0] = reinterpret_cast<u64>(text);
  cpu.x[1] = u64(n < 0 ? 0 : n > 511 ? 511 : n);
  guest::svc(cpu, 0x27);
}

u32 ask_service_manager(nx::CPU& cpu, const char* service) {
  cpu.x[1] = guest::address_of(kMain, "demo_sm_port");
  guest::svc(cpu, 0x1F);
  if (cpu.x[0]) return u32(cpu.x[0]);
  u32 sm = u32(cpu.x[1]);
  u32* w = reinterpret_cast<u32*>(cpu.tpidrro);
  std::memset(w, 0, 0x100);
  w[0] = 4;      // a request
  w[1] = 8 + 2;  // raw data words
  w[4] = kSfci;
  w[6] = 1;      // GetService
  std::memcpy(&w[8], service, std::strlen(service));
  cpu.x[0] = sm;
  guest::svc(cpu, 0x21);
  u32 result = u32(cpu.x[0]) ? u32(cpu.x[0]) : w[6];
  u32 session = w[3];
  if (!result) {
    cpu.x[0] = session;
    guest::svc(cpu, 0x16);
  }
  cpu.x[0] = sm;
  guest::svc(cpu, 0x16);
  return result;
}

// A game that finds its own results wrong aborts, which ends the process with a failure.
void break_game(nx::CPU& cpu) {
  cpu.x[0] = 0;
  cpu.x[1] = 0;
  cpu.x[2] = 0;
  guest::svc(cpu, 0x26);
}

// Three frames of the full scene, then the check of what its compute wrote.
void frames_and_check(nx::CPU& cpu, bool windowed) {
  cpu.x[0] = g_heap + kFrameWork;
  cpu.x[1] = 3;
  cpu.x[2] = 1;  // present every blank
  guest::call(cpu, guest::address_of(kMain, "demo_frames"));
  const u64 failed = cpu.x[1];
  say(cpu, "demo: 3 frames presented, last counter report %llu", (unsigned long long)cpu.x[0]);
  if (failed && !windowed) {
    // Without a window the renderer never starts, so nothing ran that could be checked;
    // the missing window and surface are already said.
    say(cpu, "demo: compute check skipped: no window, so nothing was drawn");
  } else if (failed) {
    say(cpu, "demo: compute check failed in frame %llu", (unsigned long long)failed);
    break_game(cpu);
  } else {
    say(cpu, "demo: compute check ok");
  }
}

[[noreturn]] void fault(nx::CPU& cpu) {
  // A frame record on the heap, so the report has a guest chain to walk.
  u64* frame = reinterpret_cast<u64*>(g_heap + kScratch + 0x800);
  frame[0] = 0;
  frame[1] = guest::address_of(kMain, "nnMain") + 8;
  cpu.x[29] = reinterpret_cast<u64>(frame);
  cpu.x[30] = guest::address_of(kMain, "demo_worker") + 4;
  cpu.x[0] = 0xC0FFEE;
  *reinterpret_cast<volatile u64*>(kUnmapped) = 1;
  std::abort();
}

// Touches every page of `bytes` of host stack.
[[gnu::noinline]] void use_host_stack(u64 bytes) {
  volatile char* p = static_cast<volatile char*>(alloca(bytes));
  for (u64 i = 0; i < bytes; i += 4096) p[i] = 1;
}

}  // namespace

GUEST_FUNCTION(kMain, "demo_worker", demo_worker) {
  say(cpu, "demo: worker thread running with %llx", (unsigned long long)cpu.x[0]);
  guest::svc(cpu, 0x0A);
}

GUEST_FUNCTION(kMain, "demo_sleeper", demo_sleeper) {
  for (;;) {
    cpu.x[0] = 1'000'000'000;
    guest::svc(cpu, 0x0B);
  }
}

GUEST_FUNCTION(kMain, "nnMain", demo_nn_main) {
  cpu.x[1] = kHeapSize;
  guest::svc(cpu, 0x01);
  g_heap = cpu.x[1];
  say(cpu, "demo: hello from nnMain");

  const char* scenario = std::getenv("NX_DEMO_SCENARIO");
  if (scenario && std::strcmp(scenario, "crash") == 0) fault(cpu);
  if (scenario && std::strncmp(scenario, "play", 4) == 0) {
    const bool down = std::strcmp(scenario, "play-down") == 0;
    cpu.x[0] = g_heap + kScratch + 0x700;
    guest::call(cpu, guest::address_of(kMain, "demo_open_display"));
    guest::call_with(cpu, guest::address_of(kMain, "play_course"),
                     {g_heap + kLoopWork, g_heap + kPlayWork, down ? 0u : 140u, down ? 20u : 0u, down ? 60u : 180u});
    guest::svc(cpu, 0x07);
  }
  if (scenario && std::strcmp(scenario, "longjmp") == 0)
    guest::call_import(cpu, kMain, "longjmp", g_heap + kScratch + 0x400, 1);
  if (scenario && std::strcmp(scenario, "deep-stack") == 0) {
    use_host_stack(48ull << 20);
    say(cpu, "demo: 48 MiB of host stack used");
  }
  if (scenario && std::strcmp(scenario, "nvn") == 0) {
    cpu.x[0] = g_heap + kScratch + 0x900;
    guest::call(cpu, guest::address_of(kMain, "demo_nvn"));
    say(cpu, "demo: nvn render target storage %llu bytes", (unsigned long long)cpu.x[0]);
  }
  if (scenario && std::strncmp(scenario, "return", 6) == 0) {
    cpu.x[1] = guest::address_of(kMain, "demo_sleeper");
    cpu.x[2] = 0;
    cpu.x[3] = g_heap + kWorkerStackTop;
    cpu.x[4] = 44;
    cpu.x[5] = 0;
    guest::svc(cpu, 0x08);
    cpu.x[0] = cpu.x[1];
    guest::svc(cpu, 0x09);
    say(cpu, "demo: returning from nnMain");
    return;
  }

  // A second thread, waited for through its handle.
  cpu.x[1] = guest::address_of(kMain, "demo_worker");
  cpu.x[2] = 0x5EC0;
  cpu.x[3] = g_heap + kWorkerStackTop;
  cpu.x[4] = 44;
  cpu.x[5] = 0;
  guest::svc(cpu, 0x08);
  u32* handles = reinterpret_cast<u32*>(g_heap + kScratch + 0x600);
  handles[0] = u32(cpu.x[1]);
  cpu.x[0] = handles[0];
  guest::svc(cpu, 0x09);
  cpu.x[1] = reinterpret_cast<u64>(handles);
  cpu.x[2] = 1;
  cpu.x[3] = u64(5'000'000'000);
  guest::svc(cpu, 0x18);
  say(cpu, "demo: worker thread joined with result %x", u32(cpu.x[0]));
  cpu.x[0] = handles[0];
  guest::svc(cpu, 0x16);

  say(cpu, "demo: sm: GetService(apm) answered %x", ask_service_manager(cpu, "apm"));

  cpu.x[0] = g_heap + kFileWork;
  cpu.x[1] = kFileWorkSize;
  guest::call(cpu, guest::address_of(kMain, "demo_read_text"));
  if (cpu.x[0])
    say(cpu, "demo: rom:/demo/greeting.txt not read: result %x", u32(cpu.x[0]));
  else
    say(cpu, "demo: read %llu bytes of rom:/demo/greeting.txt: %s", (unsigned long long)cpu.x[2],
        reinterpret_cast<const char*>(cpu.x[1]));

  cpu.x[0] = g_heap + kScratch + 0x700;
  guest::call(cpu, guest::address_of(kMain, "demo_open_display"));
  const u64 window = cpu.x[0];
  const bool windowed = window != 0;
  say(cpu, "demo: native window %s", windowed ? "open" : "none");

  const bool vk = scenario && (std::strcmp(scenario, "vk") == 0 || std::strncmp(scenario, "vk:", 3) == 0);
  if (vk) {
    // The game's own Vulkan instead of the NVN frames.
    unsigned images = 4, width = 0, height = 0, frames = 5;
    std::sscanf(scenario, "vk:%u:%ux%u:%u", &images, &width, &height, &frames);
    cpu.x[0] = g_heap + kFrameWork;
    cpu.x[1] = window;
    cpu.x[2] = images;
    cpu.x[3] = u64(width) | u64(height) << 32;
    cpu.x[4] = 44;  // VK_FORMAT_B8G8R8A8_UNORM
    cpu.x[5] = frames;
    guest::call(cpu, guest::address_of(kMain, "vk_demo"));
    if (!cpu.x[0]) {
      say(cpu, "demo: vk check failed");
      break_game(cpu);
    }
    say(cpu, "demo: vk check ok");
  } else {
    frames_and_check(cpu, windowed);
  }

  // A long jump back to a setjmp frame of the game's own code.
  try {
    guest::call_import(cpu, kMain, "longjmp", g_heap + kScratch + 0x400, 7);
    say(cpu, "demo: longjmp returned");
  } catch (const nx::LongJmp& jump) {
    say(cpu, "demo: setjmp came back with %u", jump.value);
  }

  say(cpu, "demo: done");
  if (scenario && std::strcmp(scenario, "frames") == 0) {
    cpu.x[0] = g_heap + kLoopWork;
    guest::call(cpu, guest::address_of(kMain, "demo_frames_loop"));
  }
  const bool hold = vk && std::strstr(scenario, ":hold") != nullptr;
  if (scenario && (std::strcmp(scenario, "window") == 0 || hold))
    for (;;) {
      cpu.x[0] = 1'000'000'000;
      guest::svc(cpu, 0x0B);
    }
  guest::svc(cpu, 0x07);
}
