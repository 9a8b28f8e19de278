// One guest queue submission: replayed into a frame slot (or the synchronous buffer)
// and queued by the submission mode; and the recording steps the present paths share.
#pragma once
#include <memory>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_cmd.h"
#include "runtime/types.h"

namespace nx::nvn {

using DeferredSnapshot = std::unordered_map<u64, std::vector<u64>>;

void gpu_submit(const std::vector<std::shared_ptr<CmdList>>& lists, std::shared_ptr<DeferredSnapshot> snapshot);
// The deferred-bind snapshot of the submission being replayed; null when it has none.
const DeferredSnapshot* current_deferred();

// The start-up shader catalogue and pipeline warm-up, at the first submit or present
// that finds the device ready.
void prepare_shaders_once();

// Starts recording the current buffer for a present or UI frame.
bool begin(bool counted);
// Synchronous mode: queues the current buffer and waits for it; false when it could
// not be queued.
bool end_and_wait(VkSemaphore wait, VkSemaphore signal);

// Per-submission timing: submissions, replay ns, ns queueing, ns waiting on fences,
// ns inside gpu_submit, present ns, upload bytes.
extern u64 g_timing[7];

}  // namespace nx::nvn
