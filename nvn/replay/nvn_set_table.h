// Descriptor sets found again by their contents (the writes that made them): open
// addressing keyed by the writes' hash, emptied at once by starting a new generation.
// Shared by the submission's set cache and the sets kept across submissions; only the
// submission job touches one.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/replay/nvn_sets.h"
#include "runtime/types.h"

namespace nx::nvn::replay {

class SetTable {
 public:
  static constexpr u32 kSlots = 16384;
  static constexpr u32 kMaxEntries = 8192;

  // The set made from these writes for `layout`, or null.
  VkDescriptorSet find(u64 key, VkDescriptorSetLayout layout, const std::vector<SetWrite>& records) const;
  // False when no slot is free.
  bool insert(u64 key, VkDescriptorSetLayout layout, const std::vector<SetWrite>& records, VkDescriptorSet set);
  // Forgets every set.
  void clear();
  u32 used() const { return used_; }
  bool full() const { return used_ >= kMaxEntries; }

 private:
  struct Entry {
    u64 generation = 0;
    u64 key = 0;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    u32 first = 0;
    u32 count = 0;
    VkDescriptorSet set = VK_NULL_HANDLE;
  };
  std::vector<Entry> entries_ = std::vector<Entry>(kSlots);
  u64 generation_ = 1;
  u32 used_ = 0;
  std::vector<SetWrite> arena_;
};

}  // namespace nx::nvn::replay
