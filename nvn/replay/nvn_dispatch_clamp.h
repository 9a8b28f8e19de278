// Group counts a dispatch of the submission writes for a later indirect dispatch, cut on
// the GPU before that dispatch reads them: the CPU never sees them.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/device/nvn_upload.h"

namespace nx::nvn::replay {

// Records a pass that copies the 12-byte record at `offset` of `buffer` into fresh space
// `out` for vkCmdDispatchIndirect, each count cut to the device's limit and all three
// zero once the groups of such dispatches pass kBudgetWrittenGroups in this submission;
// then a barrier before the indirect read. Outside render passes only, before the
// dispatch binds its own pipeline and sets (the pass binds its own). False when it
// cannot be recorded.
bool clamp_indirect(VkCommandBuffer cb, VkBuffer buffer, u64 offset, Upload& out);
// Each submission starts with the whole budget.
void clamp_begin_submit();

}  // namespace nx::nvn::replay
