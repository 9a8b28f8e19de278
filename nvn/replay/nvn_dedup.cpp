#include "nvn/replay/nvn_dedup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn::replay {

namespace {

// Entries and page lists are current only in their generation: raising it empties the
// table at once. Only the submit job uses any of it, under the GPU lock.
struct Entry {
  u64 source = 0;
  u64 generation = 0;
  u8 valid = 0;
  u32 recall = 0;  // where the arena keeps the source bytes, or kNoRecall
  u64 length = 0;
  u64 size = 0;
  Upload upload;
};
struct PageList {
  u64 generation = 0;
  std::vector<u32> slots;
};

constexpr u32 kSlots = 16384;
constexpr u32 kGenerationLimit = 8192;  // keeps the table at most half full
constexpr u32 kPages = 4096;
constexpr u32 kPageShift = 16;
// Small copies keep their bytes on the host too: a guest write that puts back bytes an
// earlier copy holds (a uniform block switching between a few values) finds that copy
// again, and so do its descriptor sets. Up to kHistory dropped copies of one source are
// kept for this; the device's copy is never read back, as it may be slow to read.
constexpr u64 kRecallLength = 256;
constexpr u32 kHistory = 4;
constexpr u32 kNoRecall = ~0u;

u64 g_generation = 1;
Entry g_table[kSlots];
u32 g_table_used = 0;
PageList g_pages[kPages];
u64 g_saved = 0;
std::vector<u8> g_recall;  // the generation's host copies
// The slots of the last two copies found or made: a draw's vertex and zero streams ask
// for the same few sources draw after draw, found here before hashing. A source has at
// most one valid entry, so this finds what the probe would.
u32 g_recent[2] = {};

bool dedup_off() {
  static const bool off = plat::env("NX_NO_DEDUP").has_value();
  return off;
}

u32 start_slot(u64 source) {
  return (u32(u32(source >> 14) * 14777u) ^ u32(source >> 4)) & (kSlots - 1);
}

// Alignments are powers of two but for rare callers: those skip the division.
bool aligned(u64 offset, u64 alignment) {
  if (!alignment) return false;
  if ((alignment & (alignment - 1)) == 0) return (offset & (alignment - 1)) == 0;
  return offset % alignment == 0;
}

void note_pages(u64 source, u64 length, u32 slot) {
  const u64 first = source >> kPageShift, last = (source + length - 1) >> kPageShift;
  for (u64 page = first, n = 0; page <= last && n < kPages; ++page, ++n) {
    PageList& list = g_pages[page & (kPages - 1)];
    if (list.generation != g_generation) {
      list.slots.clear();
      list.generation = g_generation;
    }
    list.slots.push_back(slot);
  }
}

void recent(u32 slot) {
  if (g_recent[0] == slot) return;
  g_recent[1] = g_recent[0];
  g_recent[0] = slot;
}

}  // namespace

Upload dedup_upload(const u8* source, u64 length, u64 size, u64 alignment) {
  if (!source || length == 0) return upload_alloc_zero_tail(size, alignment, 0);
  const u64 key = reinterpret_cast<u64>(source);
  s64 chosen = -1;
  const bool on = !dedup_off();
  if (on) {
    if (g_table_used >= kGenerationLimit) dedup_reset();
    for (const u32 slot : g_recent) {
      const Entry& e = g_table[slot];
      if (e.generation == g_generation && e.valid && e.source == key && e.length == length && e.size >= size &&
          aligned(e.upload.offset, alignment)) {
        g_saved += size;
        return e.upload;
      }
    }
    const u32 h = start_slot(key);
    u32 history = 0;
    for (u32 i = 0; i < kSlots; ++i) {
      const u32 slot = (h + i) & (kSlots - 1);
      Entry& e = g_table[slot];
      if (e.generation != g_generation) {
        if (chosen < 0) chosen = slot;
        break;
      }
      if (!e.valid) {
        if (e.source == key && e.recall != kNoRecall) {
          if (e.length == length && e.size >= size && aligned(e.upload.offset, alignment) &&
              std::memcmp(g_recall.data() + e.recall, source, length) == 0) {
            e.valid = 1;
            recent(slot);
            g_saved += size;
            return e.upload;
          }
          if (++history < kHistory) continue;
        }
        if (chosen < 0) chosen = slot;
        continue;
      }
      if (e.source != key) continue;
      if (e.length == length && e.size >= size && aligned(e.upload.offset, alignment)) {
        g_saved += size;
        recent(slot);
        return e.upload;
      }
      chosen = slot;
      break;
    }
  }
  Upload u = upload_alloc_zero_tail(size, alignment, std::min(length, size));
  if (!u.host) return u;
  std::memcpy(u.host, source, length);
  if (on && chosen >= 0) {
    Entry& e = g_table[chosen];
    if (e.generation != g_generation) ++g_table_used;
    u32 recall = kNoRecall;
    if (length <= kRecallLength) {
      recall = u32(g_recall.size());
      g_recall.insert(g_recall.end(), source, source + length);
    }
    e = Entry{key, g_generation, 1, recall, length, size, u};
    note_pages(key, length, u32(chosen));
    recent(u32(chosen));
  }
  g_dedup_copied += size;
  return u;
}

void dedup_invalidate(const void* host, u64 size) {
  if (!host || size == 0) return;
  const u64 data = reinterpret_cast<u64>(host);
  const u64 first = data >> kPageShift, last = (data + size - 1) >> kPageShift;
  for (u64 page = first, n = 0; page <= last && n < kPages; ++page, ++n) {
    const PageList& list = g_pages[page & (kPages - 1)];
    if (list.generation != g_generation) continue;
    for (u32 slot : list.slots) {
      Entry& e = g_table[slot];
      if (e.generation == g_generation && e.valid && e.source < data + size && data < e.source + e.length)
        e.valid = 0;
    }
  }
}

void dedup_reset() {
  ++g_generation;
  g_table_used = 0;
  g_recall.clear();
}

u64 place_generation() { return dedup_off() ? 0 : g_generation; }

void dedup_reused(u64 size) { g_saved += size; }

void dedup_log() {
  if (g_dedup_copied || g_saved)
    log("nvn: uploads copied %.1f MB, reused %.1f MB", double(g_dedup_copied) / 1e6, double(g_saved) / 1e6);
  g_dedup_copied = 0;
  g_saved = 0;
}

u64 dedup_copied() { return g_dedup_copied; }
u64 dedup_saved() { return g_saved; }

std::array<u8, kDriverConstantsSize> driver_constants(ShaderStage stage, int state_stage) {
  std::array<u8, kDriverConstantsSize> block{};
  const u32 s = state_stage >= 0 && state_stage <= 5 ? u32(state_stage) : 0;
  auto put = [&](u32 at, const BufferRange& b) {
    const u32 size = b.size >= (1ull << 32) ? 0xffffffffu : u32(b.size);
    std::memcpy(block.data() + at, &b.address, 8);
    std::memcpy(block.data() + at + 8, &size, 4);
  };
  const float sixty_four = 64.0f;
  if (stage == kStageCompute) {
    for (u32 k = 0; k < 16; ++k) put(528 + 16 * k, g_state.uniform[s][k]);
    for (u32 k = 0; k < 16; ++k) put(784 + 16 * k, g_state.storage[s][k]);
    return block;
  }
  const u32 base = stage == kStageFragment ? 1296 : 272;
  for (u32 k = 0; k < 16; ++k) put(base + 16 * k, g_state.storage[s][k]);
  std::memcpy(block.data() + 1552, &sixty_four, 4);
  return block;
}

}  // namespace nx::nvn::replay
