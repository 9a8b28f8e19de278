// The GPU work one submission may hand the device. Each draw and dispatch is already cut
// to what one may run, but a list of many would still keep the device past the hang
// watchdog: past the submission's budget, draws and dispatches are skipped.
#pragma once
#include "runtime/types.h"

namespace nx::nvn::replay {

// Far above any frame of the game, and together what the CPU device runs well within the
// watchdog's 2 s (measured on it, loaded: 0.5 to 0.8 s for the draws, 0.4 to 0.6 s for
// the dispatches of a one-word atomic counter): vertices x instances of all draws, and
// workgroups of all dispatches whose counts are known when recorded. Dispatches whose
// counts a dispatch of the same submission writes share a quarter as much of their own,
// kept on the GPU.
constexpr u64 kBudgetVertices = 1ull << 26;
constexpr u64 kBudgetGroups = 1ull << 21;
constexpr u64 kBudgetWrittenGroups = kBudgetGroups / 4;

void budget_begin_submit();
// Whether a draw of `vertices` (vertices x instances) fits what is left; it is counted
// when it does. Once one is skipped, so is every later one of the submission; the first
// skipped logs one counted line.
bool budget_draw(u64 vertices);
// The same for a dispatch of `groups` workgroups.
bool budget_groups(u64 groups);

}  // namespace nx::nvn::replay
