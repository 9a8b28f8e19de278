/*
 * Finds and keeps descriptor sets by their writes: find and insert both probe linearly from the
 * key's high 32 bits, wrapping at kSlots. A slot is live only while its generation is current, so
 * clear empties every slot at once. Each entry's writes sit in the shared arena.
 */
#include "nvn/replay/nvn_set_table.h"

#include <cstring>

namespace nx::nvn::replay {

VkDescriptorSet SetTable::find(u64 key, VkDescriptorSetLayout layout, const std::vector<SetWrite>& records) const {
  for (u32 i = 0, s = u32(key >> 32) & (kSlots - 1); i < kSlots; ++i, s = (s + 1) & (kSlots - 1)) {
    const Entry& e = entries_[s];
    // Live slots are never freed within a generation, so a chain has no gaps and the first stale
    // slot ends it.
    if (e.generation != generation_) return VK_NULL_HANDLE;
    if (e.key == key && e.layout == layout && e.count == records.size() &&
        std::memcmp(&arena_[e.first], records.data(), records.size() * sizeof(SetWrite)) == 0)
      return e.set;
  }
  return VK_NULL_HANDLE;
}

bool SetTable::insert(u64 key, VkDescriptorSetLayout layout, const std::vector<SetWrite>& records,
                      VkDescriptorSet set) {
  for (u32 i = 0, s = u32(key >> 32) & (kSlots - 1); i < kSlots; ++i, s = (s + 1) & (kSlots - 1)) {
    Entry& e = entries_[s];
    if (e.generation == generation_) continue;
    // Entries point into the arena by position, so it only grows until clear.
    e = {generation_, key, layout, u32(arena_.size()), u32(records.size()), set};
    arena_.insert(arena_.end(), records.begin(), records.end());
    ++used_;
    return true;
  }
  return false;
}

void SetTable::clear() {
  ++generation_;
  used_ = 0;
  arena_.clear();
}

}  // namespace nx::nvn::replay
