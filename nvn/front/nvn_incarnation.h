// Object epochs: the history a replay needs to resolve textures and pool slots as they
// were when its command lists were recorded, while the guest goes on changing them.
#pragma once
#include "nvn/front/nvn_sampler_info.h"
#include "nvn/front/nvn_views.h"
#include "runtime/types.h"

namespace nx::nvn {

class Object;

struct SamplerSlot {
  u32 present = 0;  // 1 when the slot held a sampler
  SamplerInfo info;
};

// The epoch at which this thread resolves objects, and the number of its replay scope;
// both 0 outside a replay.
// (Initial-exec: the program links this code statically, and every registry lookup
// reads them.)
extern constinit thread_local u64 t_replay_mark [[gnu::tls_model("initial-exec")]];
extern constinit thread_local u64 t_replay_serial [[gnu::tls_model("initial-exec")]];

u64 current_epoch();
// The largest mark any replay has used; all bits set before the first replay.
u64 replay_floor();

// The functions below that record or purge run under the registry lock held
// exclusively; the lookups under it held at least shared.
void note_replaced(u64 texture);
const Object* find_object(u64 address, u64 mark);
void note_pool_change(u64 pool, u32 slot, const PoolEntry& before);
bool pool_entry_at(u64 pool, u32 slot, u64 mark, PoolEntry& out);
void note_sampler_change(u64 pool, u32 slot, const SamplerSlot& before);
bool sampler_entry_at(u64 pool, u32 slot, u64 mark, SamplerSlot& out);
bool has_pending_incarnations();
// The epoch of the oldest record a purge would drop first; all bits set when none.
u64 oldest_incarnation();
void purge_incarnations(u64 floor);

bool texture_race_old();
bool mark_empty_old();
bool resolve_cache_on();

// Brackets one replay on the calling thread at the epoch its lists carry.
class ReplayScope {
 public:
  explicit ReplayScope(u64 epoch);
  ~ReplayScope();
  ReplayScope(const ReplayScope&) = delete;
  ReplayScope& operator=(const ReplayScope&) = delete;
};

}  // namespace nx::nvn
