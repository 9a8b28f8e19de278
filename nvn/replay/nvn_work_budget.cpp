/*
 * Caps the work of one submission, counted as vertices times instances for draws and as workgroups
 * for dispatches. budget_begin_submit clears what was spent. Once one item fails to fit, every
 * later item of the same kind is refused until the next submission, and a log line counts such
 * submissions.
 */
#include "nvn/replay/nvn_work_budget.h"

#include <initializer_list>

#include "runtime/log.h"

namespace nx::nvn::replay {

namespace {

using ull = unsigned long long;

// Logs the first 20, then every thousandth.
bool worth_a_line(u64 n) { return n <= 20 || n % 1000 == 0; }

struct Budget {
  const char* what;  // "draw" or "dispatch"
  const char* whats;
  const char* unit;
  u64 size;
  u64 spent = 0;
  bool cut = false;     // this submission skipped one: the rest go too
  // Never reset: a process-wide total for the log.
  u64 cut_submissions = 0;

  bool take(u64 amount) {
    // Comparing with size minus spent avoids overflowing spent plus amount; spent never exceeds
    // size. For example, size 100, spent 90 and amount 20 is refused.
    if (!cut && amount <= size - spent) {
      spent += amount;
      return true;
    }
    // Later items fail even if they would fit, and only the first failure of a submission is
    // counted.
    if (!cut) {
      cut = true;
      if (worth_a_line(++cut_submissions))
        log("nvn: a submission's %s pass its budget of %llu %s: a %s of %llu and every %s after it are skipped "
            "(%llu such submissions)",
            whats, (ull)size, unit, what, (ull)amount, what, (ull)cut_submissions);
    }
    return false;
  }
};

// Only the submit job replays, under the GPU lock.
Budget g_draws{"draw", "draws", "vertices x instances", kBudgetVertices};
Budget g_dispatches{"dispatch", "dispatches", "workgroups", kBudgetGroups};

}  // namespace

// cut_submissions is kept across submissions.
void budget_begin_submit() {
  for (Budget* b : {&g_draws, &g_dispatches}) {
    b->spent = 0;
    b->cut = false;
  }
}

bool budget_draw(u64 vertices) { return g_draws.take(vertices); }
bool budget_groups(u64 groups) { return g_dispatches.take(groups); }

}  // namespace nx::nvn::replay
