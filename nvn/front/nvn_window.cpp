// The window entry points and QueuePresentTexture: windows rotate their textures, a
// present becomes a present job, and the rest of the runtime hears of the frame.
#include "nvn/front/nvn_window.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include "game/guest_sites.h"
#include "game/present_hook.h"
#include "game/uw_cameras.h"
#include "nvn/device/nvn_present.h"
#include "nvn/frame_timing.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_interval_probe.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_pacing.h"
#include "nvn/front/nvn_queue.h"
#include "nvn/front/nvn_trace.h"
#include "nvn/front/nvn_worker.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "tools/play.h"

namespace nx::nvn {
namespace {

using ull = unsigned long long;

// The present ring: only QueuePresentTexture touches it, on the guest's rendering thread.
u64 g_work_from = 0;
// These hold the worker job ids of the last two queued presents; slot 0 holds the id for nothing
// queued, and worker_wait returns at once for it.
u64 g_queued[2] = {};
// The slot flips only when a job is queued, so presents with a bad index leave the ring as it was.
u32 g_next_slot = 0;

// Gives 0 when the driver lacks the function, the same as a builder that answers 0.
u64 builder_get(CPU& cpu, const char* name, std::initializer_list<u64> args) {
  u64 fn = real_proc(cpu, name);
  return fn ? guest_call(cpu, fn, args) : 0;
}

// A window swaps among two or three textures; eight leaves any real one room, while a
// count the builder makes up cannot have the host ask the driver for textures without end.
constexpr s32 kMaxWindowTextures = 8;

void WindowInitialize(CPU& cpu) {
  const u64 address = cpu.x[0], builder = cpu.x[1];
  // The count comes from the guest driver's builder; a driver without the getter gives 0, which is
  // refused.
  const s32 n = s32(builder_get(cpu, "nvnWindowBuilderGetNumTextures", {builder}));
  if (n < 1 || n > kMaxWindowTextures) {
    // Refused: no window, so its getters answer as for an unknown one and presents only pace.
    static std::atomic<u64> refused{0};
    const u64 k = refused.fetch_add(1, std::memory_order_relaxed) + 1;
    // Only the first 20 refusals are logged, then every 1000th.
    if (k <= 20 || k % 1000 == 0)
      log("nvn: window %llx: %d textures (1 to %d allowed): refused (%llu refusals)", (ull)address, n,
          kMaxWindowTextures, (ull)k);
    // Any object already kept at this address is destroyed as well, so a reused address does not
    // keep an older window.
    destroy(address);
    cpu.x[0] = 0;
    return;
  }
  Window& w = make<Window>(address);
  // The textures are asked for one by one, by index from 0 to n-1, and are stored in that order.
  for (s32 i = 0; i < n; ++i) w.textures.push_back(builder_get(cpu, "nvnWindowBuilderGetTexture", {builder, u64(i)}));
  w.active = s32(builder_get(cpu, "nvnWindowBuilderGetNumActiveTextures", {builder}));
  // An answer out of range means every texture is active. For example, with n = 3, an answer of 0
  // or 5 becomes 3.
  if (w.active > n || w.active <= 0) w.active = n;
  // A driver without the getter leaves the interval at every vertical blank.
  const u64 interval_fn = real_proc(cpu, "nvnWindowBuilderGetPresentInterval");
  w.interval = interval_fn ? s32(guest_call(cpu, interval_fn, {builder})) : 1;
  // The interval is also published to g_present_interval, which QueuePresentTexture and the
  // interval setter keep up to date.
  g_present_interval = w.interval;
  log("nvn: window %llx: %d textures (%d active), present interval %d", (ull)address, n, w.active, w.interval);
  cpu.x[0] = 1;
}

void WindowFinalize(CPU& cpu) { destroy(cpu.x[0]); }

void WindowAcquireTexture(CPU& cpu) {
  // An index that cannot be handed back is a failed acquire (1), which takes no texture.
  if (cpu.x[2] && !guest_output("nvnWindowAcquireTexture", cpu.x[2], sizeof(s32))) {
    cpu.x[0] = 1;
    return;
  }
  s32 index = 0;
  // The textures rotate round the active ones: with active = 2, next goes 0, 1, 0. An unknown
  // window hands back index 0 and still reports success.
  if (Window* w = get<Window>(cpu.x[0]); w && w->active > 0) {
    index = w->next;
    w->next = (w->next + 1) % w->active;
  }
  if (cpu.x[2]) std::memcpy(reinterpret_cast<void*>(cpu.x[2]), &index, sizeof index);
  // The given sync has its serial, job and submit set to zero, whether or not the window was
  // known.
  if (Sync* sync = get<Sync>(cpu.x[1])) {
    sync->serial = 0;
    sync->job = 0;
    sync->submit = 0;
  }
  cpu.x[0] = 0;
}

void WindowGetNumTextures(CPU& cpu) {
  Window* w = get<Window>(cpu.x[0]);
  cpu.x[0] = w ? w->textures.size() : 0;
}

void WindowGetNumActiveTextures(CPU& cpu) {
  Window* w = get<Window>(cpu.x[0]);
  // Converting to u32 first zero-extends the value into x0.
  cpu.x[0] = w ? u64(u32(w->active)) : 0;
}

void WindowSetNumActiveTextures(CPU& cpu) {
  Window* w = get<Window>(cpu.x[0]);
  if (!w) return;
  // Only the low 32 bits are used, as a signed count, and the result is clamped to between 1 and
  // the texture count. For example, with 3 textures, 5 becomes 3 and -2 becomes 1.
  const s64 count = s64(s32(cpu.x[1]));
  w->active = s32(std::max<s64>(1, std::min<s64>(count, s64(w->textures.size()))));
  // The rotation starts again at 0 if it pointed past the new active range.
  if (w->next >= w->active) w->next = 0;
}

void WindowGetPresentInterval(CPU& cpu) {
  Window* w = get<Window>(cpu.x[0]);
  cpu.x[0] = w ? u64(u32(w->interval)) : 1;
}

void WindowSetPresentInterval(CPU& cpu) {
  static ProbeState probe;
  s64 interval = s64(s32(cpu.x[1]));
  // The probe runs only where probe_applies accepts this call, and only when the record at x19 can
  // be written; it runs before the window check, so it sees calls for unknown windows too.
  if (probe_applies(cpu, game::kIntervalProbe) &&
      guest_output("the present-interval probe's record", cpu.x[19], probe_record_size(game::kIntervalProbe)))
    frame_time_probe(probe, game::kIntervalProbe, cpu.x[19], interval);
  Window* w = get<Window>(cpu.x[0]);
  if (!w) return;
  if (w->interval != s32(interval)) {
    static int changes = 0;
    // Only the first 50 changes are logged, counted across all windows.
    if (changes++ < 50)
      log("nvn: window present interval %d -> %d (frame %llu)", w->interval, s32(interval), (ull)g_frame.load());
  }
  w->interval = s32(interval);
  g_present_interval = w->interval;
}

void WindowSetCrop(CPU& cpu) {
  Window* w = get<Window>(cpu.x[0]);
  if (!w) return;
  const s32 crop[4] = {s32(cpu.x[1]), s32(cpu.x[2]), s32(cpu.x[3]), s32(cpu.x[4])};
  // A crop equal to the stored one changes nothing and is not logged.
  if (std::memcmp(crop, w->crop, sizeof crop) == 0) return;
  std::memcpy(w->crop, crop, sizeof crop);
  static int changes = 0;
  if (changes++ < 20) log("nvn: window crop %d,%d %dx%d", crop[0], crop[1], crop[2], crop[3]);
}

void QueuePresentTexture(CPU& cpu) {
  const u64 t = plat::monotonic_ns();
  plat::perf_hint_thread();
  // This hint gets the time since the previous present returned, which is the guest's work for
  // this frame; the very first present gives no hint.
  if (g_work_from != 0) plat::perf_hint_frame(s64(t - g_work_from));
  const s32 index = s32(cpu.x[2]);
  Window* w = get<Window>(cpu.x[1]);
  if (w) {
    plat::overlay_game_interval(w->interval);
    g_present_interval = w->interval;
    const u64 w0 = plat::monotonic_ns();
    // This waits for the job queued two presents ago in the same slot, so at most two presents are
    // in flight. For example, A goes to slot 0, B to slot 1, and C waits for A.
    worker_wait(g_queued[g_next_slot]);
    const u64 w1 = plat::monotonic_ns();
    u64 pace = 0;
    // An index outside the window's textures queues no picture; the present only paces, and when
    // pace_present_now answers 0, the time it took stands in.
    if (index < 0 || u64(index) >= w->textures.size()) {
      const u64 p0 = plat::monotonic_ns();
      pace = pace_present_now();
      if (pace == 0) pace = plat::monotonic_ns() - p0;
    } else {
      const u64 texture = w->textures[size_t(index)];
      std::array<s32, 4> crop;
      std::memcpy(crop.data(), w->crop, sizeof w->crop);
      // The frame this picture belongs to: the counter moves on below, while the job may
      // run later on the replay thread.
      const u64 frame = g_frame.load() + 1;
      // The lambda captures texture, crop and frame by value, so a later SetCrop or destroying the
      // window does not change a job that is already queued.
      g_queued[g_next_slot] = worker_run([texture, crop, frame] { gpu_present(texture, crop.data(), frame); });
      g_next_slot ^= 1;
    }
    ft::guest_present(w1 - w0, pace, w->interval);
  }
  // Marks the start of the guest's next frame, for the hint at the next present.
  g_work_from = plat::monotonic_ns();
  // Every call is counted, including those for unknown windows and bad indices.
  const u64 p = g_presents.fetch_add(1) + 1;
  uw_cameras(p);
  // This logs only when p is a power of two: presents 1, 2, 4, 8 and so on.
  if ((p & (p - 1)) == 0) log("nvn: present #%llu (texture %d)", (ull)p, index);
  game::frame_presented(plat::monotonic_ns(), w ? w->interval : 1);
  // The frame counter moves on only after the job's frame was taken as g_frame + 1, so that frame
  // matches the counter's new value.
  g_frame.fetch_add(1);
  play::frame();
}

HleRegistrar g_window_init("nvnWindowInitialize", entry_point<WindowInitialize, Touches::host>);
HleRegistrar g_window_final("nvnWindowFinalize", entry_point<WindowFinalize, Touches::host>);
HleRegistrar g_window_acquire("nvnWindowAcquireTexture", entry_point<WindowAcquireTexture, Touches::guest>);
HleRegistrar g_window_num("nvnWindowGetNumTextures", entry_point<WindowGetNumTextures, Touches::host>);
HleRegistrar g_window_active("nvnWindowGetNumActiveTextures", entry_point<WindowGetNumActiveTextures, Touches::host>);
HleRegistrar g_window_set_active("nvnWindowSetNumActiveTextures", entry_point<WindowSetNumActiveTextures, Touches::host>);
HleRegistrar g_window_interval("nvnWindowGetPresentInterval", entry_point<WindowGetPresentInterval, Touches::host>);
HleRegistrar g_window_set_interval("nvnWindowSetPresentInterval", entry_point<WindowSetPresentInterval, Touches::guest>);
HleRegistrar g_window_crop("nvnWindowSetCrop", entry_point<WindowSetCrop, Touches::host>);
HleRegistrar g_queue_present("nvnQueuePresentTexture", entry_point<QueuePresentTexture, Touches::host>);

}  // namespace
}  // namespace nx::nvn
