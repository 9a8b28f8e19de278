// The extension chain of a present some of whose entries the host does not show.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::vk {

// Copies of the structures a present chain is rebuilt from, and their arrays.
struct PresentChain {
  std::vector<std::vector<u8>> parts;
  // The structures left out, by type, so the caller can say so.
  std::vector<VkStructureType> left_out;
};

// The chain to hand the host for a present of `count` entries of which those marked in
// `dropped` are not shown. Structures holding an array per swapchain (regions, present
// ids, times, device masks, fences, present modes) keep the shown entries' elements in
// order; any other structure, one whose count is not the present's, or a second of one
// type, is left out, as it could not be made to match. With nothing dropped the guest's chain is handed on
// as it is. At most 16 structures are read, so a chain that loops ends.
const void* present_chain(const void* next, u32 count, const std::vector<bool>& dropped, PresentChain& out);

}  // namespace nx::vk
