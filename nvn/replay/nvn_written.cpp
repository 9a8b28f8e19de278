// Guest ranges that dispatches of this submission may write. Every binding or read of
// those bytes gets the one GPU copy, overlapping ranges are merged into one copy, and at
// the end each range becomes a write-back of the GPU result into guest memory.
#include "nvn/replay/nvn_written.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "nvn/device/nvn_vk.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_dispatch_clamp.h"
#include "nvn/replay/nvn_draw.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn::replay {

using namespace nx::vk;

namespace {

using ull = unsigned long long;

struct Region {
  u64 length = 0;  // guest bytes covered from the key
  u64 size = 0;    // usable bytes of the copy
  VkBuffer buffer = VK_NULL_HANDLE;
  u64 offset = 0;
  u8* host = nullptr;
  std::shared_ptr<std::vector<u8>> snapshot;  // guest bytes at the first binding
};

using Regions = std::map<const u8*, Region>;
using It = Regions::iterator;

Regions g_regions;  // never overlapping
uintptr_t g_min_addr = 0, g_max_addr = 0;
bool g_read = false;
u64 g_binds = 0, g_shared = 0, g_merged = 0, g_composed = 0, g_indirect = 0;
u64 g_lost_writes = 0;

u64 bind_align() {
  static const u64 align = [] {
    VkPhysicalDeviceProperties p{};
    if (vk_physical()) p_vkGetPhysicalDeviceProperties(vk_physical(), &p);
    return std::max<u64>({p.limits.minUniformBufferOffsetAlignment, p.limits.minStorageBufferOffsetAlignment, 16});
  }();
  return align;
}

// The ranges overlapping [a, a + n), in address order.
std::pair<It, It> overlapping(const u8* a, u64 n) {
  const It none = g_regions.end();
  if (!n || !a || g_regions.empty()) return {none, none};
  const uintptr_t lo = reinterpret_cast<uintptr_t>(a), hi = lo + n;
  if (hi <= g_min_addr || lo >= g_max_addr) return {none, none};
  It first = g_regions.upper_bound(a);
  It last = first;
  if (first != g_regions.begin()) {
    It before = std::prev(first);
    if (before->first + before->second.length > a) first = before;
  }
  while (last != none && last->first < a + n) ++last;
  return {first, last};
}

void barrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkAccessFlags src_access,
             VkAccessFlags dst_access) {
  VkMemoryBarrier mb{};
  mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  mb.srcAccessMask = src_access;
  mb.dstAccessMask = dst_access;
  p_vkCmdPipelineBarrier(cb, src, dst, 0, src_access ? 1 : 0, src_access ? &mb : nullptr, 0, nullptr, 0, nullptr);
}

// Copies are visible to every later command.
void after_copies(VkCommandBuffer cb) {
  barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
          VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
}

// A plain zero-padded copy that nothing tracks.
Upload plain_copy(const u8* data, u64 length, u64 range) {
  const u64 size = std::max(length, range);
  Upload up = upload_alloc(size, 256);
  if (up.host) {
    if (data && length) std::memcpy(up.host, data, length);
    std::memset(up.host + length, 0, size - length);
  }
  return up;
}

}  // namespace

u64 written_bind_count() { return g_binds; }
void written_count_bind() { ++g_binds; }

bool written_separate() {
  static const bool on = plat::env("NX_COMPUTE_SEPARATE").has_value();
  return on;
}

Upload written_bind(VkCommandBuffer cb, const u8* data, u64 length, u64 range) {
  ++g_binds;
  if (!data || !length || written_separate()) return plain_copy(data, length, range);
  auto [first, last] = overlapping(data, length);

  // The same bytes again: the copy they already have.
  if (first != last && std::next(first) == last && first->first <= data) {
    Region& r = first->second;
    const u64 d = u64(data - first->first);
    if (d + length <= r.length && r.size >= d + range && (d + r.offset) % bind_align() == 0) {
      if (g_read) {
        // A read of the copy since the last write must finish before the next one.
        g_read = false;
        barrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0);
      }
      ++g_shared;
      return {r.buffer, r.offset + d, r.host + d};
    }
  }

  // A new copy spanning these bytes and every range they touch.
  const u8* lo = data;
  const u8* hi = data + length;
  for (It it = first; it != last; ++it) {
    lo = std::min(lo, it->first);
    hi = std::max(hi, it->first + it->second.length);
  }
  const u64 b = u64(data - lo), L = u64(hi - lo);
  const u64 size = std::max(L + 65552, b + range);
  const Upload whole = upload_alloc_kept(size + 256, 256);
  if (!whole.host) return {};
  const u64 pad = (256 - b % 256) % 256;  // the bound bytes start on a 256-byte boundary
  Region fresh;
  fresh.length = L;
  fresh.size = size;
  fresh.buffer = whole.buffer;
  fresh.offset = whole.offset + pad;
  fresh.host = whole.host + pad;
  std::memcpy(fresh.host, lo, L);
  std::memset(fresh.host + L, 0, size - L);
  fresh.snapshot = std::make_shared<std::vector<u8>>(lo, hi);
  if (first != last) {
    for (It it = first; it != last; ++it) {
      const Region& old = it->second;
      const u64 at = u64(it->first - lo);
      if (old.snapshot)
        std::memcpy(fresh.snapshot->data() + at, old.snapshot->data(), std::min<u64>(old.length, old.snapshot->size()));
      VkBufferCopy copy{old.offset, fresh.offset + at, old.length};
      p_vkCmdCopyBuffer(cb, old.buffer, fresh.buffer, 1, &copy);
    }
    after_copies(cb);
    g_regions.erase(first, last);
    ++g_merged;
  }
  dedup_invalidate(lo, L);
  const uintptr_t start = reinterpret_cast<uintptr_t>(lo), end = start + L;
  if (!g_min_addr || start < g_min_addr) g_min_addr = start;
  if (end > g_max_addr) g_max_addr = end;
  Region& placed = g_regions[lo] = std::move(fresh);
  g_written_ranges = true;
  return {placed.buffer, placed.offset + b, placed.host + b};
}

bool written_read(VkCommandBuffer cb, const u8* data, u64 length, u64 size, u64 alignment, Upload& out) {
  if (!data || !length || g_regions.empty() || written_separate()) return false;
  auto [first, last] = overlapping(data, length);
  if (first == last) return false;

  if (std::next(first) == last && first->first <= data) {
    const Region& r = first->second;
    const u64 d = u64(data - first->first);
    const u64 align = alignment ? std::min(bind_align(), alignment) : 1;
    if (d + length <= r.length && r.size >= d + size && (d + r.offset) % align == 0) {
      ++g_shared;
      g_read = true;
      out = {r.buffer, r.offset + d, r.host + d};
      return true;
    }
  }

  // Guest bytes with the ranges' GPU bytes copied over them. Only `length` guest bytes are
  // read: the rest of the size is zero.
  draw_end_rendering(cb, kEndDispatch);
  const u64 total = std::max(length, size);
  Upload up = upload_alloc(total, std::max<u64>(alignment, 16));
  if (!up.host) return false;
  std::memcpy(up.host, data, length);
  std::memset(up.host + length, 0, total - length);
  for (It it = first; it != last; ++it) {
    const Region& r = it->second;
    const u8* from = std::max(data, it->first);
    const u8* to = std::min(data + length, it->first + r.length);
    VkBufferCopy copy{r.offset + u64(from - it->first), up.offset + u64(from - data), u64(to - from)};
    p_vkCmdCopyBuffer(cb, r.buffer, up.buffer, 1, &copy);
  }
  after_copies(cb);
  ++g_composed;
  out = up;
  return true;
}

Upload read_upload(VkCommandBuffer cb, const u8* data, u64 length, u64 size, u64 alignment) {
  Upload out;
  if (written_read(cb, data, length, size, alignment, out)) return out;
  return dedup_upload(data, length, size, alignment);
}

bool written_overlaps(const void* host, u64 size) {
  auto [first, last] = overlapping(static_cast<const u8*>(host), size);
  return first != last;
}

bool written_indirect(VkCommandBuffer cb, const u8* record, Upload& counts) {
  Upload up;
  if (!written_read(cb, record, 12, 16, 4, up)) return false;
  // Counts the guest's GPU wrote are the guest's word as much as those in its memory.
  if (!clamp_indirect(cb, up.buffer, up.offset, counts)) return false;
  ++g_indirect;
  return true;
}

void written_cpu_write(VkCommandBuffer cb, const void* host, u64 size) {
  const u8* data = static_cast<const u8*>(host);
  auto [first, last] = overlapping(data, size);
  if (first == last) return;
  if (!cb) {
    if (++g_lost_writes <= 16)
      log("nvn: guest write into a compute-written range (%llu bytes): lost at write-back", (ull)size);
    return;
  }
  // The write lands between the commands around it, as on the guest's GPU: copied into
  // the GPU copy here, and into the snapshot so the write-back does not undo it.
  draw_end_rendering(cb, kEndCopy);
  const Upload staged = upload(data, size, 16);
  if (!staged.host) return;
  barrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
          VK_ACCESS_TRANSFER_WRITE_BIT);
  for (It it = first; it != last; ++it) {
    Region& r = it->second;
    const u8* from = std::max(data, it->first);
    const u8* to = std::min(data + size, it->first + r.length);
    const u64 into = u64(from - it->first);
    VkBufferCopy copy{staged.offset + u64(from - data), r.offset + into, u64(to - from)};
    p_vkCmdCopyBuffer(cb, staged.buffer, r.buffer, 1, &copy);
    if (r.snapshot && r.snapshot->size() >= into + copy.size)
      std::memcpy(r.snapshot->data() + into, from, copy.size);
  }
  after_copies(cb);
  // Results written back early, before these copies ran, would undo the guest's bytes.
  ++g_binds;
}

std::vector<WriteBack> written_take() {
  std::vector<WriteBack> out;
  out.reserve(g_regions.size());
  for (auto& [start, r] : g_regions) out.push_back({r.host, const_cast<u8*>(start), r.length, r.snapshot});
  g_regions.clear();
  g_written_ranges = false;
  g_min_addr = g_max_addr = 0;
  return out;
}

void written_reset() {
  g_regions.clear();
  g_written_ranges = false;
  g_min_addr = g_max_addr = 0;
  g_read = false;
}

void written_log() {
  if (g_shared + g_merged + g_composed + g_indirect == 0) return;
  log("nvn: compute ranges: %llu bindings of written copies, %llu merged, %llu reads composed on the GPU, %llu indirect",
      (ull)g_shared, (ull)g_merged, (ull)g_composed, (ull)g_indirect);
  g_shared = g_merged = g_composed = g_indirect = 0;
}

}  // namespace nx::nvn::replay
