/*
 * Runs guest submissions through a ring of frame slots, each holding eight command buffers and
 * fences that one submission uses in turn as parts. frame_begin takes the next slot once its
 * previous submission has retired and begins part 0. frame_split and frame_chunk queue the
 * finished part early and go on in the next one. frame_submit queues the last part, hands out a
 * serial and waits as the mode asks. Retirement goes in serial order: wait the slot's fences,
 * apply its write-backs, reset its pools and move the upload ring's tail to where the head stood
 * at submit, so the ring's space and the slots are reused together.
 */
#include "nvn/device/nvn_frames.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nvn/device/nvn_janitor.h"
#include "nvn/device/nvn_pool_memory.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/device/ring_zeros.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

// The ring's state; the set builder's small blocks reach it in line (nvn_upload.h).
UploadRing g_upload_ring;

using namespace nx::vk;

namespace {

// One submission's recording state; serial 0 means the slot is idle.
struct Slot {
  VkCommandPool pool = VK_NULL_HANDLE;
  PoolMemory* memory = nullptr;  // the own pool's host memory
  bool own_pool = false;  // the pool is the slot's own (no per-buffer reset flag)
  // Set by frame_begin; an own pool is reset only when something was recorded in it.
  bool pool_dirty = false;
  VkCommandBuffer cbs[8] = {};
  VkFence fences[8] = {};
  // Index of the command buffer being recorded; callers keep it at 7 or less.
  u32 part = 0;
  // Bit j set when part j reached the queue; only these fences are ever waited for.
  u32 queued = 0;
  // Parts already waited for by a full upload ring, so the wait is not repeated.
  u32 waited = 0;
  // The part that holds the planned dispatches, or -1 before any split.
  s32 split = -1;
  // False when the current part could not begin; such a part is never submitted.
  bool part_ok = true;
  VkSemaphore acquire = VK_NULL_HANDLE;
  VkDescriptorPool descriptors = VK_NULL_HANDLE;
  bool descriptors_used = false;
  // False while a janitor task still resets this slot's pools; frame_begin waits on it.
  std::atomic<bool> janitor_done{true};
  u64 serial = 0;
  // Upload-ring head at submit; retiring the slot moves the tail up to it.
  u64 ring_mark = 0;
  u64 part_mark = 0;  // upload-ring head when the current part began
  std::vector<WriteBack> write_backs;
  // Counted submissions are the ones limited to g_max_replays in flight.
  bool counted = false;
  // Written-bind count at the split, compared at submit to see whether later parts bound anything
  // new.
  u64 split_binds = 0;
  u64 start_ns = 0;
};

// Only the first g_slot_count entries are used.
Slot g_slots[8];
u32 g_max_replays = 2;
u32 g_slot_count = 4;
bool g_slot_pools = false;
u32 g_next = 0;
// The slot being recorded, null from frame_submit until the next frame_begin.
Slot* g_current = nullptr;
// Last serial handed out; serials start at 1.
std::atomic<u64> g_submitted{0};
// Highest retired serial; slots retire oldest first, so every lower serial has retired too.
std::atomic<u64> g_completed{0};
// Asynchronous mode: serial of the latest submission with write-backs, which a counted frame_begin
// retires before recording.
std::atomic<u64> g_barrier{0};
s64 g_chunk_draws = 0;
// Draw count where the current chunk began, -1 until the next chunk's first draw.
s64 g_chunk_from = -1;
bool g_chunking = false;
u32 g_plan_dispatches = 0;
u32 g_seen_dispatches = 0;
// [0] time spent ending and submitting parts, [1] time spent waiting on fences.
u64 g_times[2] = {};
// Counters reported by frame_log: submits, splits, early and late write-backs, waits for the
// oldest, split and total times, early chunks.
u64 g_stats[8] = {};
// One signal semaphore per swapchain image, created on first use.
VkSemaphore g_rendered[8] = {};
std::atomic<u64> g_game_waits{0};
std::atomic<u64> g_game_wait_ns{0};

// Upload-ring head when the current submission began.
u64 g_begin = 0;
u64 g_keep_from = ~0ull;  // ring position of the submission's first kept space
u64 g_recent_use = 0;     // what submissions took of the ring lately (the last, or less)
// Least room a ring restart must leave free: 1 MiB.
constexpr u64 kLeastLap = 1ull << 20;

u32 slot_index(const Slot* s) { return u32(s - g_slots); }

// NX_RING_RESTART=0: uploads walk the whole ring before starting it over (read once).
bool ring_restart() {
  static const bool on = plat::env("NX_RING_RESTART").value_or("1")[0] != '0';
  return on;
}

VkDevice device() { return vk_device(); }

// Starts every part, so it sees all writes of earlier parts and submissions on the queue.
void full_barrier(VkCommandBuffer cb) {
  VkMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &b, 0,
                         nullptr, 0, nullptr);
}

bool begin_buffer(VkCommandBuffer cb) {
  VkCommandBufferBeginInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  return p_vkBeginCommandBuffer(cb, &info) == VK_SUCCESS;
}

// A failed wait is retried until the hang limit has passed; it never counts as completion.
void wait_fences(const VkFence* fences, u32 n) {
  if (!n) return;
  const u64 start = plat::monotonic_ns();
  const u64 limit = gpu_hang_ns();
  for (;;) {
    const u64 spent = plat::monotonic_ns() - start;
    const u64 left = spent < limit ? limit - spent : 0;
    VkResult r = p_vkWaitForFences(device(), n, fences, VK_TRUE, left);
    if (r == VK_SUCCESS) break;
    if (r == VK_ERROR_DEVICE_LOST) gpu_hung("vkWaitForFences");
    if (r == VK_TIMEOUT) gpu_submit_hung();
    log("nvn/vk: vkWaitForFences failed (%d)", r);
    if (plat::monotonic_ns() - start >= limit) gpu_hung("vkWaitForFences");
    plat::yield();
  }
  g_times[1] += plat::monotonic_ns() - start;
}

// Bit j of `mask` picks part j's fence; mask 0b101 waits parts 0 and 2.
void wait_parts(Slot& s, u32 mask) {
  VkFence fences[8];
  u32 n = 0;
  for (u32 j = 0; j < 8; ++j)
    if (mask >> j & 1) fences[n++] = s.fences[j];
  wait_fences(fences, n);
}

// Runs only after the fences are waited; clearing the list stops a second application at
// retirement.
void apply_write_backs(Slot& s) {
  for (const WriteBack& wb : s.write_backs) {
    replay::trace_nan_write_back(wb.source, wb.destination, wb.length);
    apply_write_back(wb);
  }
  s.write_backs.clear();
}

// A shared pool is never reset here; its buffers are reset one by one as they begin.
void reset_pools(Slot& s) {
  if (s.own_pool && s.pool_dirty) p_vkResetCommandPool(device(), s.pool, 0);
  if (s.descriptors_used) p_vkResetDescriptorPool(device(), s.descriptors, 0);
  s.pool_dirty = false;
  s.descriptors_used = false;
}

// Pool resets go to the janitor, except for the slot the caller is about to wait for
// (`needed`, or every slot with `all_needed`): there the janitor's wake-up only adds to the wait.
bool retire_oldest(const Slot* needed = nullptr, bool all_needed = false) {
  Slot* oldest = nullptr;
  for (u32 i = 0; i < g_slot_count; ++i)
    if (g_slots[i].serial && (!oldest || g_slots[i].serial < oldest->serial)) oldest = &g_slots[i];
  if (!oldest) return false;
  Slot& s = *oldest;
  wait_parts(s, s.queued);
  gpu_busy_retired(slot_index(&s), s.queued);
  apply_write_backs(s);
  // Without the janitor only the descriptor pool is reset here; an own command pool is reset when
  // frame_begin takes the slot again.
  if (janitor_on() && (all_needed || &s == needed)) {
    reset_pools(s);
  } else if (janitor_on()) {
    s.janitor_done.store(false, std::memory_order_release);
    Slot* slot = &s;
    janitor_run([slot] {
      reset_pools(*slot);
      slot->janitor_done.store(true, std::memory_order_release);
    });
  } else if (s.descriptors_used) {
    p_vkResetDescriptorPool(device(), s.descriptors, 0);
    s.descriptors_used = false;
  }
  // The tail only moves forward, so a slot retired out of ring order cannot take space back.
  if (s.ring_mark > g_upload_ring.tail) g_upload_ring.tail = s.ring_mark;
  g_completed.store(s.serial, std::memory_order_release);
  s.serial = 0;
  if (!pipelined()) free_retired_images(g_completed.load(std::memory_order_relaxed));
  return true;
}

// Stops early when nothing is left to retire; `reset_here` resets every slot's pools on this
// thread.
void retire_until(u64 serial, bool reset_here = false) {
  while (g_completed.load(std::memory_order_relaxed) < serial)
    if (!retire_oldest(nullptr, reset_here)) break;
}

}  // namespace

VkResult queue_submit_one(VkCommandBuffer cb, VkSemaphore wait, VkSemaphore signal, VkFence fence) {
  const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &cb;
  if (wait) {
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &wait;
    info.pWaitDstStageMask = &stage;
  }
  if (signal) {
    info.signalSemaphoreCount = 1;
    info.pSignalSemaphores = &signal;
  }
  return p_vkQueueSubmit(vk_queue(), 1, &info, fence);
}

namespace {

// The host barrier makes the part's writes readable by the CPU once its fence signals, which the
// write-backs rely on. False leaves the part's queued bit clear.
bool submit_part(VkCommandBuffer cb, VkFence fence, VkSemaphore wait, VkSemaphore signal) {
  const u64 start = plat::monotonic_ns();
  VkMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &b, 0, nullptr,
                         0, nullptr);
  VkResult r = p_vkEndCommandBuffer(cb);
  if (r == VK_SUCCESS) {
    p_vkResetFences(device(), 1, &fence);
    r = queue_submit_one(cb, wait, signal, fence);
  }
  g_times[0] += plat::monotonic_ns() - start;
  if (r == VK_SUCCESS) return true;
  if (r == VK_ERROR_DEVICE_LOST) gpu_hung("vkQueueSubmit");
  log("nvn/vk: vkQueueSubmit failed (%d)", r);
  return false;
}

// Parts in the middle carry no semaphores; only frame_submit's last part waits and signals.
VkCommandBuffer next_part(Slot& s) {
  pass_end_only(s.cbs[s.part], kEndSubmit);
  gpu_busy_part_end(slot_index(&s), s.part, s.cbs[s.part]);
  if (s.part_ok && submit_part(s.cbs[s.part], s.fences[s.part], VK_NULL_HANDLE, VK_NULL_HANDLE))
    s.queued |= 1u << s.part;
  s.part += 1;
  s.part_mark = g_upload_ring.head;
  VkCommandBuffer cb = s.cbs[s.part];
  // Buffers of a shared pool are reset one by one; an own pool was reset whole in frame_begin.
  if (!s.own_pool) p_vkResetCommandBuffer(cb, 0);
  if (!begin_buffer(cb)) {
    log("nvn/vk: vkBeginCommandBuffer failed");
    log("nvn/vk: a part of a submit could not begin: it is lost");
    s.part_ok = false;
  } else {
    full_barrier(cb);
    s.part_ok = true;
    gpu_busy_part_begin(slot_index(&s), s.part, cb);
  }
  // The next chunk counts its draws from its own first draw.
  g_chunk_from = -1;
  return cb;
}

u32 in_flight_counted() {
  u32 n = 0;
  for (u32 i = 0; i < g_slot_count; ++i) n += g_slots[i].serial && g_slots[i].counted;
  return n;
}

}  // namespace

int env_int(const char* name) {
  auto v = plat::env(name);
  return v ? std::atoi(v->c_str()) : 0;
}

// On with NX_ASYNC_GPU > 0, or with NX_PIPELINED unset or > 0; NX_PIPELINED=0 alone gives the
// synchronous mode.
bool async_gpu() {
  static const bool on = [] {
    if (env_int("NX_ASYNC_GPU") > 0) return true;
    auto p = plat::env("NX_PIPELINED");
    return !p || std::atoi(p->c_str()) > 0;
  }();
  return on;
}

// Pipelined is the ring mode that NX_ASYNC_GPU did not ask for.
bool pipelined() {
  static const bool on = env_int("NX_ASYNC_GPU") <= 0 && async_gpu();
  return on;
}

// Values up to 1 give 2 and values over 4 give 4: 0 gives 2, 3 gives 3, 9 gives 4.
u32 ring_depth(int value) { return value > 1 ? (value < 4 ? u32(value) : 4u) : 2u; }

bool frame_init(VkCommandPool shared, u32 family, VkBuffer ring, u8* ring_ptr, u64 ring_size) {
  g_max_replays = ring_depth(env_int(pipelined() ? "NX_PIPELINED" : "NX_ASYNC_GPU"));
  // Two slots per submission in flight, at most 8: N=2 gives 4 slots, N=4 gives 8.
  g_slot_count = g_max_replays * 2 < 8 ? g_max_replays * 2 : 8;
  g_slot_pools = !plat::env("NX_CB_RESET").has_value();
  for (u32 i = 0; i < g_slot_count; ++i) {
    Slot& s = g_slots[i];
    s.pool = shared;
    s.own_pool = false;
    // A failed pool falls back to the shared pool for this slot and every later one; earlier slots
    // keep theirs.
    if (g_slot_pools) {
      VkCommandPoolCreateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
      info.queueFamilyIndex = family;
      VkCommandPool pool = VK_NULL_HANDLE;
      // Kept for the process's life, as the pool is.
      PoolMemory* memory = new PoolMemory();
      if (p_vkCreateCommandPool(device(), &info, memory->callbacks(), &pool) == VK_SUCCESS) {
        s.pool = pool;
        s.memory = memory;
        s.own_pool = true;
      } else {
        delete memory;
        g_slot_pools = false;
      }
    }
    VkCommandBufferAllocateInfo cb_info{};
    cb_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cb_info.commandPool = s.pool;
    cb_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cb_info.commandBufferCount = 8;
    VkResult r = p_vkAllocateCommandBuffers(device(), &cb_info, s.cbs);
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    for (u32 j = 0; j < 8 && r == VK_SUCCESS; ++j) r = p_vkCreateFence(device(), &fence_info, nullptr, &s.fences[j]);
    VkSemaphoreCreateInfo sem_info{};
    sem_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    if (r == VK_SUCCESS) r = p_vkCreateSemaphore(device(), &sem_info, nullptr, &s.acquire);
    if (r != VK_SUCCESS) {
      log("nvn/vk: %s failed (%d)", "frame slot", r);
      if (r == VK_ERROR_DEVICE_LOST) gpu_hung("frame slot");
      return false;
    }
  }
  g_upload_ring.buffer = ring;
  g_upload_ring.ptr = ring_ptr;
  g_upload_ring.size = ring_size;
  g_upload_ring.zeros.reset(ring_size);
  g_upload_ring.blocks = ring_size != 0 && async_gpu();
  // The mask is only kept for a power-of-two ring of at least a granule; e.g. a 64 MiB ring gets
  // mask 64 MiB - 1.
  const bool granules = ring_size >= RingZeros::kGranule && (ring_size & (ring_size - 1)) == 0;
  g_upload_ring.mask = granules ? ring_size - 1 : 0;
  g_chunk_draws = env_int("NX_SUBMIT_CHUNK_DRAWS");
  if (g_chunk_draws)
    log("nvn/vk: submits queued in parts every %llu draws (NX_SUBMIT_CHUNK_DRAWS)", (unsigned long long)g_chunk_draws);
  if (pipelined())
    log("nvn/vk: pipelined fences (NX_PIPELINED): %u submits in flight, %u slots", g_max_replays, g_slot_count);
  else
    log("nvn/vk: asynchronous submits (NX_ASYNC_GPU): %u frames in flight, %u slots", g_max_replays, g_slot_count);
  return true;
}

// In asynchronous mode a counted submission first waits until every write-back submitted so far
// has landed.
VkCommandBuffer frame_begin(bool counted) {
  if (!pipelined() && counted) {
    while (g_completed.load(std::memory_order_relaxed) < g_barrier.load(std::memory_order_relaxed))
      if (!retire_oldest()) break;
  }
  Slot& s = g_slots[g_next];
  while (g_completed.load(std::memory_order_relaxed) < s.serial)
    if (!retire_oldest(&s)) break;
  janitor_wait(s.janitor_done);
  if (s.own_pool && s.pool_dirty) p_vkResetCommandPool(device(), s.pool, 0);
  s.pool_dirty = true;
  g_next = (g_next + 1) % g_slot_count;
  // Uploads start the ring over as soon as what they would take of its start has
  // retired, with room for twice what submissions take lately: a steady stream writes
  // memory still in the cache instead of walking the whole ring.
  g_recent_use = std::max(g_upload_ring.head - g_begin, g_recent_use - g_recent_use / 8);
  if (g_upload_ring.size && ring_restart()) {
    // Start of the current lap: with a 64 MiB ring and head at 69 MiB, lap is 64 MiB.
    const u64 lap = g_upload_ring.head / g_upload_ring.size * g_upload_ring.size;
    // Allocations up to lap + size + X need tail >= lap + X, so this asks that the restarted head
    // not stall at once for room X.
    if (g_upload_ring.head > lap && g_upload_ring.tail >= lap + std::max(2 * g_recent_use, kLeastLap) &&
        2 * g_recent_use + kLeastLap <= g_upload_ring.size) {
      g_upload_ring.head = lap + g_upload_ring.size;
      // Earlier copies lie in space uploads take again.
      replay::dedup_reset();
    }
  }
  // Resets the per-submission state; nothing of the slot's earlier submission is still read after
  // the retire above.
  g_begin = g_upload_ring.head;
  g_keep_from = ~0ull;
  s.counted = counted;
  s.part = 0;
  s.queued = 0;
  s.waited = 0;
  s.split = -1;
  s.part_ok = true;
  s.part_mark = g_upload_ring.head;
  s.start_ns = plat::monotonic_ns();
  g_seen_dispatches = g_plan_dispatches = 0;
  g_chunking = false;
  VkCommandBuffer cb = s.cbs[0];
  if (!s.own_pool) p_vkResetCommandBuffer(cb, 0);
  if (!begin_buffer(cb)) {
    log("nvn/vk: vkBeginCommandBuffer failed");
    // Returns null before g_current is set to this slot.
    return VK_NULL_HANDLE;
  }
  full_barrier(cb);
  g_current = &s;
  gpu_busy_part_begin(slot_index(&s), 0, cb);
  return cb;
}

// Counts {0,3,0,2} plan 5 dispatches and return 3; -1 outside pipelined mode, with
// NX_PIPELINED_NO_SPLIT, without a current slot or when written_separate holds.
s64 frame_plan_split_counts(const std::vector<u32>& dispatches) {
  static const bool no_split = plat::env("NX_PIPELINED_NO_SPLIT").has_value();
  g_plan_dispatches = g_seen_dispatches = 0;
  g_chunking = g_current && g_chunk_draws != 0;
  g_chunk_from = -1;
  if (!pipelined() || no_split || !g_current || replay::written_separate()) return -1;
  s64 last = -1;
  for (size_t i = 0; i < dispatches.size(); ++i)
    if (dispatches[i]) {
      g_plan_dispatches += dispatches[i];
      last = s64(i);
    }
  return last;
}

// Calls the plan may still follow in this submission: the replay stops a submission
// after kMaxReplayedCommands, and the plan gives up (no split) after as many calls.
u64 g_plan_calls_left = 0;

// The scan is cached and redone only when the list's command count changed. Calls are followed to
// depth 7, so depth-8 lists add only their own dispatches; the sum saturates at the u32 maximum.
u32 count_dispatches(CmdList& list, int depth) {
  if (list.scanned_count != s64(list.commands.size())) {
    list.dispatch_count = 0;
    list.called_handles.clear();
    for (const Cmd& c : list.commands) {
      if (c.op == kOpDispatch) list.dispatch_count += 1;
      if (c.op == kOpCallCommands) list.called_handles.push_back(c.a[0]);
    }
    list.scanned_count = s64(list.commands.size());
  }
  u32 n = list.dispatch_count;
  if (depth <= 7)
    for (u64 handle : list.called_handles) {
      if (g_plan_calls_left == 0) return n;
      --g_plan_calls_left;
      if (std::shared_ptr<CmdList> called = submit_command_list(handle))
        n = u32(std::min<u64>(u64(n) + count_dispatches(*called, depth + 1), ~u32(0)));
    }
  return n;
}

s64 frame_plan_split(const std::vector<std::shared_ptr<CmdList>>& lists) {
  std::vector<u32> counts;
  const bool planning = pipelined() && g_current && !replay::written_separate();
  g_plan_calls_left = kMaxReplayedCommands;
  for (const auto& l : lists) counts.push_back(planning && l ? count_dispatches(*l, 0) : 0);
  // With the call budget spent the counts are incomplete, so all are zeroed and no split is
  // planned.
  if (g_plan_calls_left == 0) counts.assign(counts.size(), 0);
  return frame_plan_split_counts(counts);
}

VkCommandBuffer frame_cb(VkCommandBuffer fallback) { return g_current ? g_current->cbs[g_current->part] : fallback; }

// At most one split per submission, only for the current part's buffer and up to part 6, so the
// next part stays within the eight.
VkCommandBuffer frame_split(VkCommandBuffer cb) {
  Slot* s = g_current;
  if (!pipelined() || !s || s->split >= 0 || cb != s->cbs[s->part] || s->part > 6) return frame_cb(cb);
  s->split = s32(s->part);
  s->split_binds = replay::written_bind_count();
  g_stats[1] += 1;
  g_stats[5] += plat::monotonic_ns() - s->start_ns;
  VkCommandBuffer next = next_part(*s);
  if (!(s->queued >> s->split & 1))
    log("nvn/vk: the part with a split submit's dispatches was not queued: its compute results are lost");
  return next;
}

// Splits right after the last planned dispatch: with 5 planned, after the fifth.
VkCommandBuffer frame_after_dispatch(VkCommandBuffer cb) {
  if (g_plan_dispatches) {
    if (++g_seen_dispatches == g_plan_dispatches) return frame_split(cb);
  }
  return frame_cb(cb);
}

bool frame_chunking() { return g_chunking; }

// A chunk ends after g_chunk_draws draws, inside a render pass after twice as many: 100 gives cuts
// at 100 or 200 draws. Part 5 is the last one cut.
VkCommandBuffer frame_chunk(VkCommandBuffer cb, u64 draws, bool in_pass) {
  Slot* s = g_current;
  if (!s || !g_chunking || cb != s->cbs[s->part] || s->part > 5) return cb;
  if (g_chunk_from < 0) g_chunk_from = s64(draws);
  const s64 distance = s64(draws) - g_chunk_from;
  if (distance >= g_chunk_draws && (!in_pass || distance >= 2 * g_chunk_draws)) {
    g_stats[7] += 1;
    return next_part(*s);
  }
  return cb;
}

// Returns false with no serial when no part reached the queue, dropping the write-backs.
bool frame_submit(VkSemaphore wait, VkSemaphore signal, std::vector<WriteBack> write_backs, bool wait_now) {
  Slot* sp = g_current;
  if (!sp) return false;
  Slot& s = *sp;
  g_current = nullptr;
  if (pipelined() && s.counted) {
    g_stats[0] += 1;
    if (s.split >= 0) g_stats[6] += plat::monotonic_ns() - s.start_ns;
  }
  bool last_queued = false;
  if (s.part_ok) {
    gpu_busy_part_end(slot_index(&s), s.part, s.cbs[s.part]);
    last_queued = submit_part(s.cbs[s.part], s.fences[s.part], wait, signal);
    if (last_queued) s.queued |= 1u << s.part;
  }
  if (!s.queued) return false;  // no serial; the write-backs are dropped
  // All parts queued means bits 0..part are set: part 2 needs 0b111.
  const bool all_queued = last_queued && s.queued == (2u << s.part) - 1;
  s.serial = g_submitted.fetch_add(1, std::memory_order_acq_rel) + 1;
  s.ring_mark = g_upload_ring.head;
  s.write_backs = std::move(write_backs);
  const bool split = s.split >= 0;
  const bool split_queued = split && (s.queued >> s.split & 1);
  // The write-backs would copy results that the GPU never made.
  if (split && !split_queued) s.write_backs.clear();
  const bool early = last_queued && split && split_queued;
  if (pipelined()) {
    if (wait_now) {
      retire_until(s.serial);
    } else if (!s.write_backs.empty()) {
      // An unchanged bind count means later parts add nothing to the results, so only parts
      // 0..split are waited: split 1 gives mask 0b11.
      if (early && replay::written_bind_count() == s.split_binds) {
        wait_parts(s, s.queued & ((2u << s.split) - 1));
        apply_write_backs(s);
        g_stats[2] += 1;
      } else {
        retire_until(s.serial);
        g_stats[3] += 1;
      }
    }
    if (s.counted) {
      bool waited = false;
      while (in_flight_counted() > g_max_replays && retire_oldest()) waited = true;
      if (waited) g_stats[4] += 1;
    }
  } else {
    if (!s.write_backs.empty()) g_barrier.store(s.serial, std::memory_order_release);
    static const bool compute_wait = plat::env("NX_ASYNC_COMPUTE_WAIT").has_value();
    // NX_ASYNC_COMPUTE_WAIT waits at once for submissions with write-backs.
    if (wait_now || (compute_wait && !s.write_backs.empty())) retire_until(s.serial);
  }
  return all_queued;
}

// The semaphore belongs to the slot frame_begin takes next; its previous submission retires first.
VkSemaphore frame_acquire_semaphore() {
  Slot& s = g_slots[g_next];
  while (g_completed.load(std::memory_order_relaxed) < s.serial)
    if (!retire_oldest()) break;
  return s.acquire;
}

VkSemaphore frame_rendered_semaphore(u32 image) {
  // Images 7 and up share the last semaphore; null when creation fails.
  const u32 i = image < 7 ? image : 7;
  if (!g_rendered[i]) {
    VkSemaphoreCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    if (p_vkCreateSemaphore(device(), &info, nullptr, &g_rendered[i]) != VK_SUCCESS) g_rendered[i] = VK_NULL_HANDLE;
  }
  return g_rendered[i];
}

// Pool resets run on this thread, then every pending janitor task is waited for.
void frame_wait_all() {
  retire_until(g_submitted.load(std::memory_order_relaxed), true);
  for (u32 i = 0; i < g_slot_count; ++i) janitor_wait(g_slots[i].janitor_done);
}

u64 frame_completed() { return g_completed.load(std::memory_order_acquire); }
// The serial the submission now being recorded will get.
u64 frame_recording_serial() { return g_submitted.load(std::memory_order_acquire) + 1; }
u64* frame_times() { return g_times; }
const u64* frame_stats() { return g_stats; }

// Nonzero only in asynchronous mode, where the game waits through gpu_wait.
u64 gpu_serial() { return async_gpu() && !pipelined() ? g_submitted.load(std::memory_order_acquire) : 0; }
u64 gpu_write_back_serial() { return async_gpu() && !pipelined() ? g_barrier.load(std::memory_order_acquire) : 0; }

// False without waiting when the serial is 0, not in asynchronous mode or already retired.
bool gpu_wait(u64 serial) {
  if (!serial || pipelined() || !async_gpu() || g_completed.load(std::memory_order_acquire) >= serial) return false;
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u64 start = plat::monotonic_ns();
  retire_until(serial);
  g_game_waits.fetch_add(1, std::memory_order_relaxed);
  g_game_wait_ns.fetch_add(plat::monotonic_ns() - start, std::memory_order_relaxed);
  return true;
}

void frame_log(u64 frames) {
  gpu_busy_log(frames);
  // The game-wait counters start over each call; the ring statistics only in pipelined mode.
  const u64 waits = g_game_waits.exchange(0);
  const u64 wait_ns = g_game_wait_ns.exchange(0);
  if (waits && frames)
    log("nvn/vk: the game's waits (syncs, finish, pool invalidate/finalize): %llu blocked, %.2f ms per frame",
        (unsigned long long)waits, double(wait_ns) / 1e6 / double(frames));
  u64 count = 0, bytes = 0;
  staging_stats_take(count, bytes);
  if (count)
    log("nvn/vk: staging: %llu buffers, %.1f MB over %llu frames", (unsigned long long)count, double(bytes) / 1e6,
        (unsigned long long)frames);
  if (pipelined() && g_stats[0]) {
    log("nvn/vk: pipelined: %llu submits, %llu split (first part: %.0f%% of the replay), write-backs after the first "
        "part %llu, after the whole submit %llu, %llu waited for the oldest in flight, %llu chunks queued early",
        (unsigned long long)g_stats[0], (unsigned long long)g_stats[1],
        g_stats[6] ? 100.0 * double(g_stats[5]) / double(g_stats[6]) : 0.0, (unsigned long long)g_stats[2],
        (unsigned long long)g_stats[3], (unsigned long long)g_stats[4], (unsigned long long)g_stats[7]);
    for (u64& v : g_stats) v = 0;
  }
}

// ---- upload ring ----

u64 ring_place(u64 head, u64 size, u64 alignment, u64 ring_size) { return ring_start(head, size, alignment, ring_size); }

namespace {

// Ring space for `size` bytes; `offset` is its place in the ring, or ~0 for a buffer of
// its own.
Upload ring_alloc(u64 size, u64 alignment, bool keep, u64& offset) {
  offset = ~0ull;
  // A request the ring cannot hold at all gets a buffer of its own.
  if (!g_upload_ring.size || size > g_upload_ring.size) return staging_upload(size);
  u64 start = ring_place(g_upload_ring.head, size, alignment, g_upload_ring.size);
  u64 end = start + size;
  while (end > g_upload_ring.tail + g_upload_ring.size)
    if (!retire_oldest()) break;
  if (end > g_upload_ring.tail + g_upload_ring.size) {
    Slot* s = g_current;
    if (s && s->waited < s->part) {
      // Parts below the current one: part 3 gives mask 0b111, restricted to parts that were
      // queued.
      wait_parts(*s, s->queued & ((1u << (s->part < 8 ? s->part : 8)) - 1));
      s->waited = s->part;
    }
    log("nvn/vk: upload buffer full (%llu bytes in this submit)", (unsigned long long)(end - g_begin));
    // Only the part being recorded still reads its space: everything older has finished,
    // but kept space (compute results not yet written back) stays.
    const u64 in_use = std::min(s ? s->part_mark : g_upload_ring.head, g_keep_from);
    if (in_use > g_upload_ring.tail) g_upload_ring.tail = in_use;
    replay::dedup_reset();
    if (end > g_upload_ring.tail + g_upload_ring.size) return staging_upload(size);
  }
  g_upload_ring.head = end;
  // Keeps the lowest start of kept space for the reclaim above.
  if (keep && start < g_keep_from) g_keep_from = start;
  offset = ring_offset(start, g_upload_ring.size);
  return Upload{g_upload_ring.buffer, offset, g_upload_ring.ptr + offset};
}

}  // namespace

Upload frame_upload_alloc(u64 size, u64 alignment, bool keep) {
  u64 offset = 0;
  const Upload u = ring_alloc(size, alignment, keep, offset);
  // Records written ring bytes so zero_tail later clears only what may be dirty.
  if (offset != ~0ull) g_upload_ring.zeros.mark(offset, size);
  return u;
}

// A staging buffer is cleared directly: size 256 and head 64 zero bytes 64 to 255.
Upload frame_upload_alloc_zero_tail(u64 size, u64 alignment, u64 head) {
  u64 offset = 0;
  const Upload u = ring_alloc(size, alignment, false, offset);
  if (offset != ~0ull)
    g_upload_ring.zeros.zero_tail(g_upload_ring.ptr, offset, head, size);
  else if (u.host && head < size)
    std::memset(u.host + head, 0, size - head);
  return u;
}

// Copies at most `size` bytes, none for a null source, and zeroes the rest. ring_block is tried
// first when blocks are on.
Upload upload_block_long(const u8* source, u64 length, u64 size, u64 alignment) {
  const u64 head = source ? std::min(length, size) : 0;
  UploadRing& r = g_upload_ring;
  u64 offset = 0;
  if (r.blocks && ring_block(r.ptr, r.size, r.head, r.tail, r.zeros, source, head, size, alignment, offset))
    return Upload{r.buffer, offset, r.ptr + offset};
  const Upload u = upload_alloc_zero_tail(size, alignment, head);
  if (u.host && head) std::memcpy(u.host, source, head);
  return u;
}

u64 frame_upload_used() { return g_upload_ring.head - g_begin; }
u64 frame_ring_size() { return g_upload_ring.size; }

// Only slots with their own pool have memory to count.
u64 frame_pool_allocations() {
  u64 n = 0;
  for (u32 i = 0; i < g_slot_count; ++i)
    if (g_slots[i].memory) n += g_slots[i].memory->served();
  return n;
}

// The slot's pool is made on first use; sets stay valid until the slot retires and resets it. Null
// with no current slot or a full pool.
VkDescriptorSet frame_descriptor_set(VkDescriptorSetLayout layout) {
  Slot* s = g_current;
  if (!s) return VK_NULL_HANDLE;
  if (!s->descriptors) s->descriptors = make_descriptor_pool();
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkResult r = VK_ERROR_OUT_OF_POOL_MEMORY;
  if (s->descriptors) {
    s->descriptors_used = true;
    VkDescriptorSetAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    info.descriptorPool = s->descriptors;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    r = p_vkAllocateDescriptorSets(device(), &info, &set);
  }
  if (r != VK_SUCCESS) {
    log("nvn/vk: descriptor pool exhausted");
    return VK_NULL_HANDLE;
  }
  return set;
}

}  // namespace nx::nvn
