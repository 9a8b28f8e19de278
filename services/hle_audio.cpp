// The game's own audio renderer runs in process: its manager is made in process,
// every renderer it opens is registered and rendered by one guest thread every 5 ms,
// and the device sink of each run is tapped into the host mix (hle_audio_mix).
#include "services/hle_audio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/audio/audio.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "services/hle_audio_device.h"
#include "services/hle_audio_mix.h"

namespace nx {

namespace {

std::atomic<s32> g_audio_mode{0};
std::atomic<s32> g_stereo_separation{100};
std::atomic<int> g_device_channels{2};

// The render thread runs to the process's end, past static destruction: what it
// touches is never destroyed.
struct Renderers {
  std::vector<u64> list;
  std::mutex lock;
  std::mutex render_system;
  std::mutex pace_lock;
  std::condition_variable pace_cv;
  u64 renders = 0;
  u64 renders_at_update = ~0ull;
  std::shared_ptr<EventState> frame = std::make_shared<EventState>();
};
Renderers& g_r = *new Renderers;
std::vector<u64>& g_renderers = g_r.list;
std::mutex& g_renderers_lock = g_r.lock;
std::mutex& g_render_system = g_r.render_system;
std::mutex& g_pace_lock = g_r.pace_lock;
std::condition_variable& g_pace_cv = g_r.pace_cv;
u64& g_renders = g_r.renders;
u64& g_renders_at_update = g_r.renders_at_update;
const std::shared_ptr<EventState>& g_audio_frame = g_r.frame;

audio::Capture& capture() {
  static audio::Capture* c = new audio::Capture;  // lives to the process's end
  return *c;
}

constexpr const char* kManagerByDfc = "_ZN2nn5audio31CreateAudioRendererManagerByDfcEv";
constexpr const char* kManagerByHipc = "_ZN2nn5audio32CreateAudioRendererManagerByHipcEv";
constexpr const char* kOpenRenderer =
    "_ZN2nn5audio17OpenAudioRendererEPNS0_19AudioRendererHandleEPNS_2os11SystemEventERKNS0_"
    "22AudioRendererParameterEPvm";
constexpr const char* kProcess = "_ZN2nn5audio3dsp20CommandListProcessor7ProcessEv";
constexpr const char* kUpdate = "_ZN2nn5audio6server17AudioRenderSystem6UpdateEPvmS3_mPKvm";
constexpr const char* kExecute =
    "_ZN2nn5audio6server24AudioRendererManagerImpl17AudioRendererImpl29ExecuteAudioRendererRenderingEv";
constexpr const char* kRendererVtable =
    "_ZTVN2nn2sf6detail38ObjectImplFactoryWithStatefulAllocatorINS0_13InterfaceInfoINS_5audio6detail14IAudio"
    "RendererEE4_tABINS7_5_tO2NINS4_6server24AudioRendererManagerImpl17AudioRendererImplEE4typeES6_E4typeENS0_"
    "24StatefulAllocationPolicyINS0_16ExpHeapAllocatorEEEE6ObjectE";
constexpr const char* kCreateThread = "_ZN2nn2os12CreateThreadEPNS0_10ThreadTypeEPFvPvES3_S3_mi";
constexpr const char* kStartThread = "_ZN2nn2os11StartThreadEPNS0_10ThreadTypeE";
constexpr const char* kRenderThread = "__audio_render_thread";

// The guest's own function of a name, looked up once per name by the caller.
u64 guest_own(const char* name) {
  u64 a = find_symbol(name);
  if (!a) nx::log("audio: %s not exported by the game", name);
  return a;
}

template <class T>
T read_guest(u64 addr) {
  T v;
  std::memcpy(&v, reinterpret_cast<const void*>(addr), sizeof(T));
  return v;
}

// ---- Renderer manager and opening ----

void create_manager_by_hipc(CPU& cpu) {
  static const u64 dfc = find_symbol(kManagerByDfc);
  if (!dfc) fatal("CreateAudioRendererManagerByDfc not found");
  nx::log("audio: AudioRenderer manager in process (DFC) instead of audren:u");
  call(cpu, dfc);
}

bool usable(u64 a) { return a >= 0x4000000000ull && a < 0x6B00000000ull && (a & 7) == 0; }

// Whether the object at `a` starts with the renderer vtable's address point. Its word
// is read only where the guest's memory is readable.
bool is_renderer(u64 a, u64 address_point) {
  return usable(a) && guest_readable(a, 8) && read_guest<u64>(a) == address_point;
}

}  // namespace

namespace audio {

// The implementation object near a renderer handle: a word of the handle, or a word
// one pointer further. 0 when none is found.
u64 find_renderer_impl(u64 handle, u64 address_point) {
  if (!address_point || !guest_readable(handle, 64)) return 0;
  for (int i = 0; i < 8; ++i) {
    u64 w = read_guest<u64>(handle + 8 * i);
    if (!usable(w) || !guest_readable(w, 8)) continue;
    if (read_guest<u64>(w) == address_point) return w;
    for (int j = 0; j < 8; ++j) {
      if (!guest_readable(w + 8 * j, 8)) break;
      u64 c = read_guest<u64>(w + 8 * j);
      if (is_renderer(c, address_point)) return c;
    }
  }
  return 0;
}

}  // namespace audio

namespace {

void render_thread(CPU& cpu);
HleRegistrar r_render_thread(kRenderThread, hle_fn<render_thread>);

void start_render_thread(CPU& cpu) {
  static const u64 create = find_symbol(kCreateThread);
  static const u64 start = find_symbol(kStartThread);
  if (!create || !start) {
    nx::log("audio: nn::os::CreateThread/StartThread not found, no render thread");
    return;
  }
  u64 record = kernel_alloc(0x1000, 0x1000);
  u64 stack = kernel_alloc(0x40000, 0x1000);
  u64 saved[31];
  std::memcpy(saved, cpu.x, sizeof(saved));
  cpu.x[0] = record;
  cpu.x[1] = hle_address(kRenderThread);
  cpu.x[2] = 0;
  cpu.x[3] = stack;
  cpu.x[4] = 0x40000;
  cpu.x[5] = 16;
  call(cpu, create);
  if (u32(cpu.x[0]) != 0) {
    nx::log("audio: CreateThread failed (%llx)", (unsigned long long)cpu.x[0]);
  } else {
    cpu.x[0] = record;
    call(cpu, start);
  }
  std::memcpy(cpu.x, saved, sizeof(saved));
}

void open_renderer(CPU& cpu) {
  static const u64 own = guest_own(kOpenRenderer);
  static const u64 address_point = [] {
    u64 v = find_symbol(kRendererVtable);
    return v ? v + 16 : 0;
  }();
  u64 handle = cpu.x[0], event = cpu.x[1];
  if (!own) {
    cpu.x[0] = 0;
    return;
  }
  call(cpu, own);
  u64 result = cpu.x[0];
  if (result != 0) {
    nx::log("audio: renderer opened (result %llx), impl %llx", (unsigned long long)result, 0ull);
    return;
  }
  if (guest_writable(event + 0x14, 8) && read_guest<u32>(event + 0x14) == 0) {
    u32 a = handle_add(std::make_shared<KEvent>(g_audio_frame));
    u32 b = handle_add(std::make_shared<KEvent>(g_audio_frame));
    std::memcpy(reinterpret_cast<void*>(event + 0x14), &a, 4);
    std::memcpy(reinterpret_cast<void*>(event + 0x18), &b, 4);
  }
  u64 obj = audio::find_renderer_impl(handle, address_point);
  if (!obj || !guest_writable(obj + 0x340, 8)) {
    nx::log("audio: renderer opened (result %llx), impl %llx", 0ull, 0ull);
    cpu.x[0] = 0;
    return;
  }
  u64 impl = obj + 0x10;
  nx::log("audio: renderer opened (result %llx), impl %llx", 0ull, (unsigned long long)impl);
  u32* mode = reinterpret_cast<u32*>(obj + 0x340);
  nx::log("audio: execution mode %u, rendering device %u -> 1, 1", mode[0], mode[1]);
  mode[0] = 1;
  mode[1] = 1;
  bool first;
  {
    std::lock_guard<std::mutex> lock(g_renderers_lock);
    first = g_renderers.empty();
    g_renderers.push_back(impl);
  }
  if (first) start_render_thread(cpu);
  cpu.x[0] = 0;
}

// ---- Capture of the device sink ----

void capture_sink(u64 processor) {
  audio::Run run;
  int channels = g_device_channels.load();
  if (!audio::read_run(processor, channels, run)) return;
  int mode = g_audio_mode.load(std::memory_order_relaxed);
  int separation = g_stereo_separation.load(std::memory_order_relaxed);
  static std::atomic<int> odd_runs{0};
  if (run.rate != 48000 || run.samples != u32(audio::kFrames)) {
    if (run.nsinks && odd_runs.fetch_add(1) < 5)
      nx::log("audio: run of %u samples at %u Hz not mixed", run.samples, run.rate);
    return;
  }
  if (!run.nsinks) return;
  audio::Capture& c = capture();
  std::lock_guard<std::mutex> lock(c.mutex);
  for (int s = 0; s < run.nsinks; ++s) audio::mix_sink(c, run.sinks[s], channels, mode, separation);
}

void process_hook(CPU& cpu) {
  static const u64 own = guest_own(kProcess);
  u64 processor = cpu.x[0];
  if (!own) return;
  call(cpu, own);
  capture_sink(processor);
}

// ---- Host output ----

void device_done(void* context) {
  if (audio::return_block(capture(), context)) return;
  audio::out_release(reinterpret_cast<u64>(context));
}

// ---- Render thread ----

const audio::OutputPort kHostOutput{nx::plat::audio_submit, nx::plat::audio_queued};

void take_and_queue(bool device, const std::string& dump) {
  audio::Capture& c = capture();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (!c.mixed) return;
  int channels = g_device_channels.load();
  bool sound = audio::take_block(c, channels, device ? nx::plat::audio_queued() : 0);
  audio::dump_block(c, channels, sound, dump);
  if (device) audio::queue_block(c, channels, kHostOutput);
}

void render_thread(CPU& cpu) {
  static const u64 execute = guest_own(kExecute);
  nx::log("audio: render thread running");
  // Opened before the first render: the mix is laid out for the device's channels.
  const bool device = audio::device_open();
  const std::string dump = nx::plat::setting("audio_dump");
  u64 t = nx::plat::monotonic_ns();
  u64 ticks = 0, busy = 0, last = 0;
  std::vector<u64> renderers;
  for (;;) {
    t += 5'000'000;
    s64 wait = s64(t - nx::plat::monotonic_ns());
    if (wait > 0) nx::plat::sleep_ns(wait);
    {
      std::lock_guard<std::mutex> lock(g_renderers_lock);
      renderers = g_renderers;
    }
    u64 start = nx::plat::monotonic_ns();
    for (u64 impl : renderers) {
      if (execute) {
        u64 saved[31];
        std::memcpy(saved, cpu.x, sizeof(saved));
        cpu.x[0] = impl;
        {
          std::lock_guard<std::mutex> lock(g_render_system);
          call(cpu, execute);
          last = cpu.x[0];
        }
        std::memcpy(cpu.x, saved, sizeof(saved));
      }
      {
        std::lock_guard<std::mutex> lock(g_pace_lock);
        ++g_renders;
      }
      g_pace_cv.notify_all();
    }
    busy += nx::plat::monotonic_ns() - start;
    take_and_queue(device, dump);
    if (++ticks % 2000 == 0) {
      nx::log("audio: %llu frames rendered, %.1f us each, last result %llx", (unsigned long long)ticks,
              double(busy) / 1000.0 / 2000.0, (unsigned long long)last);
      busy = 0;
    }
    g_audio_frame->signaled.store(true);
    notify_all();
  }
}

// ---- Update pacing ----

void update_hook(CPU& cpu) {
  static const u64 own = guest_own(kUpdate);
  static std::atomic<int> waits_logged{0};
  {
    std::unique_lock<std::mutex> lock(g_pace_lock);
    if (g_renders == g_renders_at_update) {
      if (waits_logged.fetch_add(1) < 5) nx::log("audio: update waits for a render");
      u64 seen = g_renders;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      if (!g_pace_cv.wait_until(lock, deadline, [&] { return g_renders != seen; }))
        nx::log("audio: no render for 1 s since the last update: updating anyway");
    }
  }
  std::lock_guard<std::mutex> lock(g_render_system);
  if (own) call(cpu, own);
  std::lock_guard<std::mutex> pace(g_pace_lock);
  g_renders_at_update = g_renders;
}

HleRegistrar r_manager(kManagerByHipc, hle_fn<create_manager_by_hipc>);
HleRegistrar r_open(kOpenRenderer, hle_fn<open_renderer>);
HleRegistrar r_process(kProcess, hle_fn<process_hook>);
HleRegistrar r_update(kUpdate, hle_fn<update_hook>);

}  // namespace

namespace audio {

bool device_open() {
  static const bool opened = [] {
    int channels = g_audio_mode.load() == 2 ? 6 : 2;
    bool ok = nx::plat::audio_open(device_done, channels);
    if (!ok && channels == 6) {
      channels = 2;
      ok = nx::plat::audio_open(device_done, 2);
      if (ok) nx::log("audio: 5.1 surround device unavailable, falling back to 2-channel stereo");
    }
    if (ok) g_device_channels.store(channels);
    return ok;
  }();
  return opened;
}

int device_channels() { return g_device_channels.load(); }

}  // namespace audio

void set_audio_output(s32 mode, s32 separation_percent) {
  g_audio_mode.store(std::clamp(mode, 0, 2), std::memory_order_relaxed);
  g_stereo_separation.store(std::clamp(separation_percent, 0, 100), std::memory_order_relaxed);
}

s32 audio_mode() { return g_audio_mode.load(std::memory_order_relaxed); }
s32 stereo_separation() { return g_stereo_separation.load(std::memory_order_relaxed); }

}  // namespace nx
