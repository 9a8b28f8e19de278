// Queue submission, syncs and windows as the synthetic game drives them through its own
// NVN lookup: submitted lists replay into guest memory before SyncWait returns, windows
// rotate their textures, and presents count frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/frame_cap.h"
#include "nvn/front/nvn_raster_state.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_queue.h"
#include "nvn/front/nvn_window.h"
#include "nvn/front/nvn_worker.h"
#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "services/hle_vi.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/support/vk_validation.h"
#include "tests/support/wait.h"

namespace nx::nvn {
namespace {

using nvn_test::guest_block;
using nvn_test::nvn_call;

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Holds the replay thread on a job of its own (its number in `job`) until the returned
// gate is set.
std::promise<void> hold_replay_thread(u64* job = nullptr) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  const u64 queued = worker_run([open] { open.wait(); });
  if (job) *job = queued;
  return gate;
}

// The game's first memory pool (GPU address 0x100000000, where its recorded lists write)
// over 64 KiB of guest memory; answers the memory (and the pool object in `object`).
u64 first_pool(u64* object = nullptr) {
  u64 builder = guest_block(64), pool = guest_block(256), memory = guest_block(0x10000);
  if (object) *object = pool;
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, memory, 0x10000});
  nvn_call("nvnMemoryPoolInitialize", {pool, builder});
  MemoryPool* p = get<MemoryPool>(pool);
  EXPECT_TRUE(p && p->gpu == 0x100000000) << "the lists write at the first pool's GPU address";
  return memory;
}

// The game records its two lists (one calling the other); answers the calling list's
// handle in a guest array of one.
u64 recorded_lists() {
  u64 a = guest_block(256), b = guest_block(256), scratch = guest_block(1024), handles = guest_block(8);
  nvn_call("nvnCommandBufferInitialize", {a, 0});
  nvn_call("nvnCommandBufferInitialize", {b, 0});
  CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = a;
  cpu.x[1] = b;
  cpu.x[2] = scratch;
  nx::call(cpu, nvn_test::main_symbol("nvn_record_lists"));
  *reinterpret_cast<u64*>(handles) = cpu.x[0];
  return handles;
}

struct Report {
  u64 count, ns;
};
Report report_at(u64 memory) {
  Report r;
  std::memcpy(&r, reinterpret_cast<const void*>(memory + 0x400), sizeof r);
  return r;
}

TEST(QueueGuest, ReplayWritesReportsAndUniformsTheGuestReadsAfterSyncWait) {
  const u64 memory = first_pool();
  const u64 handles = recorded_lists();
  const u64 queue = guest_block(64), sync = guest_block(64);
  nvn_call("nvnQueueInitialize", {queue, 0});
  nvn_call("nvnSyncInitialize", {sync, 0});
  Report last{0, 0};
  for (u64 n = 1; n <= 2; ++n) {
    nvn_call("nvnQueueSubmitCommands", {queue, 1, handles});
    nvn_call("nvnQueueFenceSync", {queue, sync, 0, 0});
    EXPECT_EQ(nvn_call("nvnSyncWait", {sync, ~0ull}), 0u);
    Report r = report_at(memory);
    EXPECT_EQ(r.count, n);
    EXPECT_GE(r.ns, last.ns) << "times never go back";
    last = r;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(reinterpret_cast<const u8*>(memory)[i], 0xAB) << i;
  }
  // An empty submit still counts and runs; a finish waits for everything.
  const u64 before = submits_issued();
  nvn_call("nvnQueueSubmitCommands", {queue, 0, handles});
  EXPECT_EQ(submits_issued(), before + 1);
  nvn_call("nvnQueueFinish", {queue});
  EXPECT_EQ(submits_done(), submits_issued());
  EXPECT_EQ(nvn_call("nvnSyncWait", {guest_block(64), 0}), 0u) << "an unknown sync is signalled";
  EXPECT_EQ(test::validation_errors(), "");
}

// NX_NVN_LISTS (an entry of its own): the submits made during presents 901 to 904 log
// their handles.
TEST(QueueGuestSwitch, ListsOfSubmitsDuringPresents901To904AreLogged) {
  first_pool();
  const u64 handles = recorded_lists();
  const u64 handle = *reinterpret_cast<const u64*>(handles);
  const u64 queue = guest_block(64), nowhere = guest_block(64);
  nvn_call("nvnQueueInitialize", {queue, 0});
  char line[96];
  std::snprintf(line, sizeof line, "nvn list: submit %llx handle %llu (", (unsigned long long)queue,
                (unsigned long long)handle);
  int logged = 0;
  for (u64 p = 900; p <= 905; ++p) {
    while (g_presents.load() < p) nvn_call("nvnQueuePresentTexture", {queue, nowhere, 0});
    nvn_call("nvnQueueSubmitCommands", {queue, 1, handles});
    const std::string log = test::run_log();
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    EXPECT_EQ(n, logged + (p >= 901 && p <= 904 ? 1 : 0)) << "at present " << p;
    logged = n;
  }
  EXPECT_EQ(test::validation_errors(), "");
}

u64 window_with(std::initializer_list<u64> textures, u64 active, u64 interval) {
  u64 builder = guest_block(128), array = guest_block(64), window = guest_block(256);
  u64 n = 0;
  for (u64 t : textures) reinterpret_cast<u64*>(array)[n++] = t;
  nvn_call("nvnWindowBuilderSetDefaults", {builder});
  nvn_call("nvnWindowBuilderSetTextures", {builder, n, array});
  nvn_call("nvnWindowBuilderSetNumActiveTextures", {builder, active});
  nvn_call("nvnWindowBuilderSetPresentInterval", {builder, interval});
  EXPECT_EQ(nvn_call("nvnWindowInitialize", {window, builder}), 1u);
  return window;
}

s32 acquire(u64 window, u64 sync = 0) {
  u64 out = guest_block(8);
  EXPECT_EQ(nvn_call("nvnWindowAcquireTexture", {window, sync, out}), 0u);
  return *reinterpret_cast<s32*>(out);
}

TEST(WindowGuest, TexturesRotateAndActiveCountsStayInRange) {
  nvn_test::load_game();
  const u64 window = window_with({0x9000, 0x9100, 0x9200}, 0, 1);
  EXPECT_EQ(nvn_call("nvnWindowGetNumTextures", {window}), 3u);
  EXPECT_EQ(nvn_call("nvnWindowGetNumActiveTextures", {window}), 3u) << "0 active means all";
  EXPECT_EQ(nvn_call("nvnWindowGetPresentInterval", {window}), 1u);
  for (s32 want : {0, 1, 2, 0}) EXPECT_EQ(acquire(window), want);
  nvn_call("nvnWindowSetNumActiveTextures", {window, 0});
  EXPECT_EQ(nvn_call("nvnWindowGetNumActiveTextures", {window}), 1u);
  nvn_call("nvnWindowSetNumActiveTextures", {window, 5});
  EXPECT_EQ(nvn_call("nvnWindowGetNumActiveTextures", {window}), 3u);
  for (s32 want : {0, 1, 2, 0}) EXPECT_EQ(acquire(window), want);
  nvn_call("nvnWindowSetPresentInterval", {window, 2});
  EXPECT_EQ(nvn_call("nvnWindowGetPresentInterval", {window}), 2u);
  // The crop is kept for the presents (which hand it to the blit and FSR 1) and logged.
  nvn_call("nvnWindowSetCrop", {window, 8, 4, 1264, 712});
  const Window* w = get<Window>(window);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::vector<s32>(w->crop, w->crop + 4), (std::vector<s32>{8, 4, 1264, 712}));
  EXPECT_TRUE(has(test::run_log(), "nvn: window crop 8,4 1264x712")) << test::run_log();
  // Unknown windows: counts 0, interval 1, acquire answers 0.
  const u64 unknown = guest_block(64);
  EXPECT_EQ(nvn_call("nvnWindowGetNumTextures", {unknown}), 0u);
  EXPECT_EQ(nvn_call("nvnWindowGetPresentInterval", {unknown}), 1u);
  EXPECT_EQ(acquire(unknown), 0);
  EXPECT_EQ(window_with({0x9000, 0x9100}, 7, 1) != 0, true);
}

// Texture counts the builder makes up: a window holds 1 to 8 textures; any other count
// is refused with a line naming it, after at most one driver call, and leaves no window
// (not even one made there before), so its getters and presents take it as unknown.
TEST(WindowGuest, TextureCountsOutsideOneToEightAreRefused) {
  nvn_test::load_game();
  const u64 array = guest_block(64), queue = guest_block(64);
  for (u64 k = 0; k < 8; ++k) reinterpret_cast<u64*>(array)[k] = 0x9000 + 0x100 * k;
  struct Case {
    s64 count;
    bool made;
  };
  for (const Case c : {Case{0, false}, Case{-1, false}, Case{8, true}, Case{9, false}, Case{0x7FFFFFFF, false}}) {
    SCOPED_TRACE(c.count);
    const u64 window = window_with({0x9000, 0x9100}, 0, 1);  // an earlier window there
    const u64 builder = guest_block(128);
    nvn_call("nvnWindowBuilderSetDefaults", {builder});
    nvn_call("nvnWindowBuilderSetTextures", {builder, u64(c.count), array});
    EXPECT_EQ(nvn_call("nvnWindowInitialize", {window, builder}), c.made ? 1u : 0u);
    EXPECT_EQ(nvn_call("nvnWindowGetNumTextures", {window}), c.made ? 8u : 0u);
    EXPECT_EQ(nvn_call("nvnWindowGetNumActiveTextures", {window}), c.made ? 8u : 0u);
    char line[96];
    std::snprintf(line, sizeof line, "nvn: window %llx: %lld textures (1 to 8 allowed): refused",
                  (unsigned long long)window, (long long)s32(c.count));
    EXPECT_EQ(has(test::run_log(), line), !c.made) << line;
    for (s32 want : {0, 1, 2}) EXPECT_EQ(acquire(window), c.made ? want : 0);
    if (c.made) continue;
    // A present to it only paces, and still counts as a frame.
    const u64 frame = g_frame.load();
    nvn_call("nvnQueuePresentTexture", {queue, window, 0});
    EXPECT_EQ(g_frame.load(), frame + 1);
  }
}

// Also run with NX_ASYNC_GPU=1, where the fence takes a GPU serial to disarm.
TEST(WindowGuest, AcquireDisarmsItsSync) {
  const u64 memory = first_pool();
  (void)memory;
  const u64 handles = recorded_lists();
  const u64 queue = guest_block(64), sync = guest_block(64);
  nvn_call("nvnQueueInitialize", {queue, 0});
  nvn_call("nvnSyncInitialize", {sync, 0});
  nvn_call("nvnQueueSubmitCommands", {queue, 1, handles});
  nvn_call("nvnQueueFenceSync", {queue, sync, 0, 0});
  Sync* s = get<Sync>(sync);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->submit.load(), submits_issued());
  worker_wait(s->job.load());
  if (plat::env("NX_ASYNC_GPU")) {
    EXPECT_NE(s->serial.load(), 0u) << "the fence took the submission's serial";
  }
  const u64 window = window_with({0x9000, 0x9100}, 2, 1);
  acquire(window, sync);
  EXPECT_EQ(s->submit.load(), 0u);
  EXPECT_EQ(s->job.load(), 0u);
  EXPECT_EQ(s->serial.load(), 0u);
}

TEST(WindowGuest, PresentsCountFramesAndWaitForTheirVblanks) {
  nvn_test::load_game();
  set_frame_cap(60);
  const u64 queue = guest_block(64);
  const u64 window = window_with({0x9000, 0x9100, 0x9200}, 3, 1);
  const u64 frame0 = g_frame.load();
  const u64 start = vsync_wait(0);
  for (int i = 0; i < 3; ++i) nvn_call("nvnQueuePresentTexture", {queue, window, u64(acquire(window))});
  worker_finish();
  EXPECT_GE(vsync_wait(0), start + 2) << "each present waits for the vertical blank after the last one's";
  EXPECT_EQ(g_frame.load(), frame0 + 3);
  // Index -1 only paces; an unknown window still counts as a frame.
  nvn_call("nvnQueuePresentTexture", {queue, window, u64(s64(-1))});
  nvn_call("nvnQueuePresentTexture", {queue, guest_block(64), 0});
  EXPECT_EQ(g_frame.load(), frame0 + 5);
  EXPECT_EQ(g_presents.load(), frame0 + 5);
  const std::string log = test::run_log();
  EXPECT_TRUE(has(log, "nvn: window ")) << log;
  EXPECT_TRUE(has(log, "nvn: present #1 (texture 0)")) << log;
  EXPECT_TRUE(has(log, "nvn: present #2 (texture 1)")) << log;
  EXPECT_TRUE(has(log, "nvn: present #4 (texture -1)")) << log;
  EXPECT_FALSE(has(log, "nvn: present #3")) << "powers of two only";
  EXPECT_EQ(test::validation_errors(), "");
}

// NX_REPLAY_THREAD=1 (entries of their own).
TEST(QueueThread, SyncWaitWaitsForTheSubmitAndItsFenceJob) {
  ASSERT_TRUE(worker_threaded());
  const u64 memory = first_pool();
  const u64 handles = recorded_lists();
  const u64 queue = guest_block(64), sync = guest_block(64);
  nvn_call("nvnQueueInitialize", {queue, 0});
  nvn_call("nvnSyncInitialize", {sync, 0});
  // Hold the replay thread until the guest is seen waiting.
  u64 held = 0;
  std::promise<void> gate = hold_replay_thread(&held);
  EXPECT_NE(held, 0u);
  nvn_call("nvnQueueSubmitCommands", {queue, 1, handles});
  nvn_call("nvnQueueFenceSync", {queue, sync, 0, 0});
  EXPECT_NE(get<Sync>(sync)->job.load(), 0u);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    nvn_call("nvnSyncWait", {sync, ~0ull});
    returned = true;
  });
  const bool loose = plat::env_flag("NX_SYNC_LOOSE");
  if (!loose) {
    ASSERT_TRUE(test::wait_until([] { return blocked_submit_waits() == 1; }));
  }
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(report_at(memory).count, 0u) << "not replayed yet";
  gate.set_value();
  waiter.join();
  EXPECT_EQ(report_at(memory).count, 1u) << "replayed before SyncWait returned";
  EXPECT_EQ(g_wait_sites[kSiteSyncWait].blocked.load(), loose ? 0u : 1u);
  worker_finish();
  EXPECT_EQ(test::validation_errors(), "");
}

// A w x w RGBA8 texture at `texture`, its texels at `offset` of the pool.
void texture_in(u64 pool, u64 offset, u64 w, u64 texture) {
  u64 builder = guest_block(256);
  nvn_call("nvnTextureBuilderSetDefaults", {builder});
  nvn_call("nvnTextureBuilderSetFormat", {builder, 37});
  nvn_call("nvnTextureBuilderSetSize2D", {builder, w, w});
  nvn_call("nvnTextureBuilderSetStorage", {builder, pool, offset});
  EXPECT_EQ(nvn_call("nvnTextureInitialize", {texture, builder}), 1u);
}

// The guest re-initialises a texture after recording a copy from it and submitting it;
// the replay, run later on the replay thread, still resolves the texture it recorded.
TEST(QueueThread, TextureReinitialisedAfterRecordingResolvesToTheOldObject) {
  ASSERT_TRUE(worker_threaded());
  u64 pool = 0;
  first_pool(&pool);
  const u64 src = guest_block(256), dst = guest_block(256);
  texture_in(pool, 0, 64, src);
  texture_in(pool, 0x4000, 64, dst);
  const Texture* recorded = get<Texture>(src);
  ASSERT_NE(recorded, nullptr);
  const u64 cb = guest_block(256), region = guest_block(24), handles = guest_block(8);
  const s32 r[6] = {0, 0, 0, 64, 64, 1};
  std::memcpy(reinterpret_cast<void*>(region), r, sizeof r);
  nvn_call("nvnCommandBufferInitialize", {cb, 0});
  nvn_call("nvnCommandBufferBeginRecording", {cb});
  CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = cb, cpu.x[1] = src, cpu.x[2] = 0, cpu.x[3] = region;
  cpu.x[4] = dst, cpu.x[5] = 0, cpu.x[6] = region, cpu.x[7] = 0;
  hle_lookup("nvnCommandBufferCopyTextureToTexture")(cpu);
  *reinterpret_cast<u64*>(handles) = nvn_call("nvnCommandBufferEndRecording", {cb});
  const u64 queue = guest_block(64), sync = guest_block(64);
  nvn_call("nvnQueueInitialize", {queue, 0});
  nvn_call("nvnSyncInitialize", {sync, 0});
  std::promise<void> gate = hold_replay_thread();
  nvn_call("nvnQueueSubmitCommands", {queue, 1, handles});
  nvn_call("nvnQueueFenceSync", {queue, sync, 0, 0});
  texture_in(pool, 0x8000, 32, src);  // before the replay ran
  EXPECT_NE(get<Texture>(src), recorded);
  gate.set_value();
  EXPECT_EQ(nvn_call("nvnSyncWait", {sync, ~0ull}), 0u);
  char line[128];
  std::snprintf(line, sizeof line, "replay lookups resolved a texture re-initialized or finalized mid-replay (%llx)",
                (unsigned long long)src);
  const std::string log = test::run_log();
  EXPECT_TRUE(has(log, line)) << log;
  EXPECT_FALSE(has(log, "not replayed")) << "the copy ran with the recorded 64 x 64 source";
  EXPECT_EQ(test::validation_errors(), "");
}

TEST(QueueThread, JobsRunInOrderOnTheReplayThread) {
  ASSERT_TRUE(worker_threaded());
  std::vector<int> order;
  std::atomic<u32> tid{0};
  u64 last = 0;
  for (int i = 0; i < 5; ++i) last = worker_run([&order, &tid, i] {
    order.push_back(i);
    tid = plat::current_thread_id();
  });
  worker_wait(last);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_NE(tid.load(), plat::current_thread_id());
  std::ifstream comm("/proc/self/task/" + std::to_string(tid.load()) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "nvn replay");
}

TEST(SubmitWaits, DefaultModeRunsJobsAtOnceAndAnUnfinishedSubmitGivesUpAfter2s) {
  ASSERT_FALSE(worker_threaded());
  int ran = 0;
  EXPECT_EQ(worker_run([&] { ++ran; }), 0u);
  EXPECT_EQ(ran, 1);
  worker_wait(0);
  worker_finish();
  // A submit that never finishes: the pool finalisation's wait gives up after 2 s.
  const u64 target = submit_issued();
  const u64 start = plat::monotonic_ns();
  wait_submits(target, kSitePoolFinalize);
  EXPECT_GE(plat::monotonic_ns() - start, 2'000'000'000ull);
  EXPECT_EQ(g_wait_sites[kSitePoolFinalize].blocked.load(), 1u);
  const std::string log = test::run_log();
  EXPECT_TRUE(has(log, "nvn: 1 CPU waits blocked on a submit still being replayed")) << log;
  char line[96];
  std::snprintf(line, sizeof line, "nvn: a CPU wait gave up after 2 s on submit %llu (%llu done)",
                (unsigned long long)target, (unsigned long long)(target - 1));
  EXPECT_TRUE(has(log, line)) << log;
  submit_finished();
  wait_submits(target, kSitePoolFinalize);
  EXPECT_EQ(g_wait_sites[kSitePoolFinalize].blocked.load(), 1u) << "a finished submit does not block";
}

// A deferred bind of four textures whose submit-time snapshot holds only two values
// takes the last two from guest memory at replay time.
TEST(DeferredReplay, SnapshotValuesFirstThenTheGuestArray) {
  u64 words[4] = {0xA0, 0xA1, 0xA2, 0xA3};
  // Host bytes standing for guest memory: replay reads only arrays the guest maps.
  vm_set(reinterpret_cast<u64>(words), sizeof words, kMemNormal, kPermR | kPermW);
  auto list = std::make_shared<CmdList>();
  Cmd c;
  c.op = Cmd::DeferredBind;
  c.a[0] = reinterpret_cast<u64>(words);
  c.n = 4;
  c.mask = 0;
  c.i[0] = 1;
  c.i[1] = 4;
  list->commands.push_back(c);
  auto snapshot = std::make_shared<DeferredSnapshot>();
  (*snapshot)[c.a[0]] = {0xB0, 0xB1};
  gpu_submit({list}, snapshot);
  const u64* t = replay::g_state.textures[1];
  EXPECT_EQ(t[4], 0xB0u);
  EXPECT_EQ(t[5], 0xB1u);
  EXPECT_EQ(t[6], 0xA2u);
  EXPECT_EQ(t[7], 0xA3u);
  gpu_submit({list}, nullptr);
  EXPECT_EQ(t[4], 0xA0u) << "without a snapshot every value is read at replay time";
  EXPECT_EQ(test::validation_errors(), "");
}

// NX_REPLAY_THREAD=1 NX_DEFERRED_BINDS=1 NX_DEFERRED_SNAPSHOT=1 (an entry of its own): a
// deferred bind replayed later sees its array as it was when the list was submitted.
TEST(QueueThreadSnapshot, DeferredArraysAreTakenAtSubmit) {
  ASSERT_TRUE(worker_threaded());
  first_pool();
  const u64 cb = guest_block(256), array = guest_block(16), handles = guest_block(8);
  reinterpret_cast<u64*>(array)[0] = 0x11;
  reinterpret_cast<u64*>(array)[1] = 0x22;
  nvn_call("nvnCommandBufferInitialize", {cb, 0});
  nvn_call("nvnCommandBufferBeginRecording", {cb});
  nvn_call("nvnCommandBufferBindTexturesDeferred", {cb, 1, 4, 2, array});
  *reinterpret_cast<u64*>(handles) = nvn_call("nvnCommandBufferEndRecording", {cb});
  const u64 queue = guest_block(64), sync = guest_block(64);
  nvn_call("nvnQueueInitialize", {queue, 0});
  nvn_call("nvnSyncInitialize", {sync, 0});
  std::promise<void> gate = hold_replay_thread();
  nvn_call("nvnQueueSubmitCommands", {queue, 1, handles});
  nvn_call("nvnQueueFenceSync", {queue, sync, 0, 0});
  reinterpret_cast<u64*>(array)[0] = 0x33;  // after the submit, before its replay
  gate.set_value();
  nvn_call("nvnSyncWait", {sync, ~0ull});
  EXPECT_EQ(replay::g_state.textures[1][4], 0x11u);
  EXPECT_EQ(replay::g_state.textures[1][5], 0x22u);
  EXPECT_EQ(test::validation_errors(), "");
}

// With the replay thread the guest runs at most two presents ahead: the third waits for
// the first one's present job.
TEST(QueueThread, PresentWaitsForTheJobOfTwoPresentsEarlier) {
  ASSERT_TRUE(worker_threaded());
  nvn_test::load_game();
  const u64 queue = guest_block(64);
  const u64 window = window_with({0x9000, 0x9100, 0x9200}, 3, 1);
  std::promise<void> gate = hold_replay_thread();
  nvn_call("nvnQueuePresentTexture", {queue, window, 0});
  nvn_call("nvnQueuePresentTexture", {queue, window, 1});
  EXPECT_EQ(g_frame.load(), 2u) << "two presents ahead do not wait";
  std::atomic<u32> tid{0};
  std::atomic<bool> returned{false};
  std::thread third([&] {
    tid = plat::current_thread_id();
    nvn_call("nvnQueuePresentTexture", {queue, window, 2});
    returned = true;
  });
  ASSERT_TRUE(test::wait_until([&] { return tid.load() != 0 && test::thread_sleeps(tid.load()); }));
  EXPECT_FALSE(returned.load());
  gate.set_value();
  third.join();
  EXPECT_EQ(g_frame.load(), 3u);
  worker_finish();
}

// The dynamic state recorded into a real command buffer: the validation layer stays silent.
TEST(RasterDynamicDevice, RecordsCleanlyOnTheDevice) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  ASSERT_TRUE(init()) << test::run_log();
  ASSERT_TRUE(async_gpu());
  VkCommandBuffer cb = frame_begin(true);
  ASSERT_NE(cb, nullptr);
  replay::State& s = replay::g_state;
  s.stencil_ref[0] = 1, s.stencil_ref[1] = 2;
  s.stencil_compare[0] = s.stencil_compare[1] = 0x7F;
  s.stencil_write[0] = 0xF0, s.stencil_write[1] = 0x0F;
  s.offset_factor = 1.5f, s.offset_units = 4, s.offset_clamp = 0.01f;
  replay::raster_dynamic(cb, false);
  replay::raster_dynamic(cb, true);
  frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
  EXPECT_EQ(test::validation_errors(), "");
}

}  // namespace
}  // namespace nx::nvn
