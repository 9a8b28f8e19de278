// Descriptor sets of draws and dispatches, the support blocks they read, and the
// per-submission cache of written sets.
#pragma once
#include <atomic>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_written.h"
#include "runtime/types.h"

namespace nx::nvn {
struct ShaderInfo;
struct ProgramLayout;
struct DescriptorBinding;
}  // namespace nx::nvn

namespace nx::nvn::replay {

// NX_DRAW_SLOW letters, in the order of "mehsu".
enum : u32 {
  kSlowMemory = 1,   // m: per-draw arrays release their memory each call
  kSlowSets = 2,     // e: no set cache, all four sets allocated and bound together
  kSlowHandles = 4,  // h: no texture-handle cache
  kSlowState = 8,    // s: the draw recorder rebinds all state every draw
  kSlowUploads = 16, // u: support blocks, driver constants and the zero stream uploaded fresh
};
// The NX_DRAW_SLOW bits, read once; asked several times per draw, so the read value is
// kept where an inline check finds it.
u32 draw_slow_read();
inline std::atomic<u32> g_draw_slow{~0u};  // ~0: not read yet
// Whether any of the given NX_DRAW_SLOW bits is set.
inline bool draw_slow(u32 bits) {
  u32 m = g_draw_slow.load(std::memory_order_relaxed);
  if (m == ~0u) m = draw_slow_read();
  return (m & bits) != 0;
}

// One descriptor of a set, in write order: buffer, offset, range for buffers; view,
// sampler, layout for images.
struct SetWrite {
  u32 binding;
  u32 type;
  u64 first;
  u64 second;
  u64 third;
};

void sets_begin_submit();

// One step of a call's descriptor lists, in the order build_sets makes them: a buffer
// (buffer, offset, range), an image (view, sampler, layout), or after its descriptors a
// write (binding | type << 32, count | set number << 32).
struct SetRecord {
  enum Kind : u64 { kBuffer, kImage, kWrite };
  u64 a, b, c, kind;
};

// One buffer binding of sets 0 and 1 as build_sets found it, in the order it met them:
// for a guest uniform block, the replay state's range it read, that range's value and
// the guest bytes it found there.
struct BufferBinding {
  const ShaderInfo* shader = nullptr;
  const DescriptorBinding* binding = nullptr;
  const BufferRange* state = nullptr;  // null: no guest block (support, constants, zeros)
  BufferRange seen;
  const u8* data = nullptr;
  u64 length = 0;
  u64 minimum = 0;  // the least range the block is bound with
  // As the layout of its stages binds it: the binding number when at a dynamic offset
  // (kNotDynamic: not), and whether it is a single descriptor.
  static constexpr u32 kNotDynamic = ~0u;
  u32 dynamic = kNotDynamic;
  bool single = true;
  bool uniform = false;  // a guest uniform block (read as such or as storage)
  bool support = false;  // the support block
};
// What of a call's support block its program fixes: the place each gathered texture's
// scale takes (1 + its number, 0: none) and whether the stages bind storage images,
// whose scales are then looked up every call.
struct SupportPlan {
  bool made = false;
  bool storage = false;
  std::vector<const DescriptorBinding*> bindings;  // the gathered textures it was made for
  std::vector<u32> places;
};
// The buffer bindings of a call, kept with its remembered sets: a later call of the same
// stages whose ranges read the same, under the same pools and guest memory map, takes
// its guest bytes from here instead of walking the bindings and looking them up.
struct RememberedBuffers {
  const std::vector<const ShaderInfo*>* stages = nullptr;  // null: nothing kept
  u64 objects = 0;  // the objects' change count and the memory map's generation then
  u64 vm = 0;
  u64 dynamic_ubos = 0;  // the layout's dynamic bindings then
  std::vector<BufferBinding> list;
  // The remembered records were listed from this list as it stands (or matched it
  // whole): each binding's write and range are theirs, only where its bytes went may
  // differ.
  bool agrees = false;
  SupportPlan support;
};

// The sets a remembered draw bound, with the lists that made them. A later draw of the
// same lookups whose lists come out the same binds them again without looking them up,
// as long as each still lives: kept sets until every kept set is dropped, the others
// until their submission ends.
struct RememberedSets {
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorSet sets[4] = {};
  u32 present = 0, kept_count = 0;  // the sets there (bit o: set o); how many of them kept
  u64 kept_drops = 0;  // the kept-set drops when they were bound
  u64 submission = 0;  // the submission the sets not kept came from
  // The sets as bound: a set without bindings between two is the empty one, so the run
  // is bound in one call; and the sets left out of the bind.
  VkDescriptorSet bound[4] = {};
  u32 skipped = 0;
  u32 run_first = 0, run_count = 0;  // the one run of `bound` (count 0: none, or several)
  // One run, so checking a call against it reads memory in order.
  std::vector<SetRecord> records;  // dynamic buffers at offset 0
  RememberedBuffers buffers;
};

// One call's descriptor work as it passes from step to step: build_sets makes it, then
// bind_remembered_sets or bind_sets binds it, and remember_sets keeps what was bound. A
// recorder keeps one and hands it to each step of a call in that order; its lists keep
// their room from call to call.
struct SetBuild {
  // The call's writes, each with its set number and first info; the info arrays grow
  // while the writes are built, so the writes point into them only once complete.
  VkDescriptorSetLayout layouts[4] = {};
  VkDescriptorSet sets[4] = {};
  bool allocated[4] = {};  // an allocation was tried for the set in this call
  std::vector<VkWriteDescriptorSet> writes;
  std::vector<u8> set_numbers;
  std::vector<u32> first_info;
  std::vector<VkDescriptorBufferInfo> buffer_infos;
  std::vector<VkDescriptorImageInfo> image_infos;
  u64 dynamic_mask = 0;
  u32 dynamic_offsets[64] = {};
  // Some buffer of the call could not be given space: the call binds nothing.
  bool failed = false;
  // The remembered sets build_sets found every descriptor of the call equal to; the
  // lists above are empty then until they are filled from these at the bind.
  const RememberedSets* matched = nullptr;
  // While build_sets checks the call's descriptors against remembered sets: those sets,
  // the buffer bindings kept with them, how far they matched and the infos of each kind
  // matched (the lists stay empty meanwhile).
  const RememberedSets* expect = nullptr;
  RememberedBuffers* expect_found = nullptr;
  size_t expect_at = 0;
  u32 expect_buffers = 0, expect_images = 0;
  // The buffer bindings build_sets found, and whether they came from the remembered sets
  // (kept there already) or may be kept (no storage buffer, no rule that rewrites a
  // block's bytes); the support plan kept with those being listed.
  RememberedBuffers found;
  bool found_remembered = false, found_keepable = false;
  SupportPlan* support_plan = nullptr;
  // Which sets bind_sets bound came from the kept sets.
  bool kept[4] = {};
};

// Builds the descriptor writes of a program's stages (program order) for one call. With
// `expect`, sets a draw bound before, it checks each descriptor against theirs as it
// comes instead of listing it: when all match, nothing is listed and
// bind_remembered_sets binds those sets; at the first that differs, the lists take what
// matched so far and go on as without. The buffer bindings come from `expect`'s when
// they may (a range that moved is looked up again there).
void build_sets(SetBuild& b, VkCommandBuffer cb, const std::vector<const ShaderInfo*>& stages,
                const ProgramLayout& layout, float render_scale, RememberedSets* expect = nullptr);
// Commits the writes and binds the sets. False when a set that has writes could not be
// allocated: nothing of it is written or bound, and the caller drops the call.
bool bind_sets(SetBuild& b, VkCommandBuffer cb, VkPipelineBindPoint point, const ProgramLayout& layout);
// Whether `r`'s sets are worth matching a call of `layout` against: made for it, and
// those not kept made in this submission. Whether the kept ones still live is asked
// once, when they are bound.
bool remembered_sets_usable(const ProgramLayout& layout, const RememberedSets& r);
// Binds `r`'s sets when the writes build_sets made just now equal theirs and they still
// live, keeping in `r` the buffer bindings build_sets found; false: nothing is bound,
// the write lists are whole, and the caller goes on with bind_sets.
bool bind_remembered_sets(SetBuild& b, VkCommandBuffer cb, const ProgramLayout& layout, RememberedSets& r);
// What bind_sets bound (it answered true), kept in `r` with the buffer bindings
// build_sets found.
void remember_sets(SetBuild& b, const ProgramLayout& layout, RememberedSets& r);
// Calls whose buffer bindings came from their remembered sets, since the start.
extern u64 g_remembered_buffers;

// Counts since the last sets_log: sets found in the submission's cache, sets made,
// empty sets skipped, calls dropped without their sets; and the submission's cache
// entries and support and constants records in use.
struct SetCounts {
  u64 reused, made, skipped, dropped;
  u32 cached, support_records, constants_records;
  u64 reused_by_set[4], made_by_set[4];  // the first two by set number
};
SetCounts set_counts();
// Sets kept across submissions: found again and made since the start, the times every
// kept set was dropped, kept pools made and freed; sets kept now, pools holding them,
// pools waiting for their last submission.
struct KeptCounts {
  u64 hits, made, dropped, pools_made, pools_freed;
  u32 cached, pools, retired;
};
KeptCounts kept_counts();
// The write-backs kept apart from the compute-written ranges, moved out.
std::vector<WriteBack> separate_write_backs();
void sets_log();

}  // namespace nx::nvn::replay
