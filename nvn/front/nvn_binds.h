// Deferred binds: arrays the guest may still change after recording, copied when their
// lists are submitted.
#pragma once
#include <memory>
#include <unordered_map>
#include <vector>

#include "nvn/front/nvn_cmd.h"

namespace nx::nvn {

// The words of every deferred-bind array the lists (and the lists they call, 8 levels
// down) name, as guest memory holds them now; keyed by the array's guest address.
std::unordered_map<u64, std::vector<u64>> deferred_snapshot(const std::vector<std::shared_ptr<CmdList>>& lists);

}  // namespace nx::nvn
