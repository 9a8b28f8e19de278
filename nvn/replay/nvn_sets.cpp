#include "nvn/replay/nvn_sets.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "game/guest_shaders.h"
#include "game/uw_host_width.h"
#include "game/uw_shader_patch.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_object_changes.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_set_lists.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/nvn_image_views.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "platform/os/plat.h"
#include "runtime/memory.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace replay {

u64 g_remembered_buffers = 0;

namespace {

constexpr u64 kStorageCut = 16ull << 20;  // storage a call only reads
constexpr u64 kUniformCut = 64ull << 10;
constexpr u64 kZeroBlock = 4096;
// Zeros for bindings without guest bytes: each size is read from its own start, so the
// dedup table keeps one copy of each and their sets can be found in the set cache.
constexpr u64 kZerosSize = 65536;
alignas(256) const u8 g_zeros[kZerosSize] = {};
constexpr size_t kWritesRoom = 2048, kInfosRoom = 1024;

std::vector<WriteBack> g_write_backs;

u64 round16(u64 n) { return (n + 15) & ~15ull; }

bool write_back_all() {
  static const bool on = plat::env("NX_WRITE_BACK_ALL").has_value();
  return on;
}

// A test switch of the frame-step tools: re-read once per presented frame.
bool map_composite_test() {
  static u64 read_at = ~0ull;
  static bool on = false;
  const u64 frame = g_frame.load(std::memory_order_relaxed);
  if (frame != read_at) {
    read_at = frame;
    on = plat::env("NX_UW_MAP_COMPOSITE_TEST").value_or("") == "1";
  }
  return on;
}

// The guest bytes of a buffer range, at most `cut` long and never past the end of the
// pool or mapping they start in.
const u8* guest_range(const BufferRange& r, u64 cut, u64& length) {
  length = 0;
  if (!r.address || !r.size) return nullptr;
  const u8* data = guest_bytes(r.address);
  if (!data) return nullptr;
  length = std::min({r.size, cut, guest_extent(r.address)});
  return length ? data : nullptr;
}

// A storage buffer of a compute stage that the shader writes: bound whole up to the
// device's range, never beyond what the guest maps.
const u8* written_range(const BufferRange& r, u64& length, bool note) {
  static u32 cut_logged = 0;
  const u64 cut = max_storage_range();
  const u8* data = guest_range(r, cut, length);
  if (note && data && r.size > cut && cut_logged < 16) {
    ++cut_logged;
    log("nvn: written storage buffer of %llu bytes bound as its first %llu (the device's storage range)",
        (unsigned long long)r.size, (unsigned long long)cut);
  }
  return data;
}

u64 written_bind_range(u64 length) { return length < 65521 ? 65536 : round16(length); }

// A block read only with constant indices reads nothing past its members: it is bound
// at its declared size (the guest's bytes, then zeros), never above 4 KiB. Blocks whose
// layout is not declared, and every block with NX_UNIFORM_SIZED=0, keep 4 KiB.
u64 uniform_minimum(const DescriptorBinding& b) {
  static const bool sized = plat::env("NX_UNIFORM_SIZED").value_or("1")[0] != '0';
  if (!sized || !b.declared_size) return kZeroBlock;
  return std::min<u64>(round16(b.declared_size), kZeroBlock);
}

bool storage_written(const ShaderInfo& s, const DescriptorBinding& b) {
  return write_back_all() || (b.binding <= 63 && (s.written_storage_mask >> b.binding & 1));
}

bool in_buffer_sets(const DescriptorBinding& b) { return b.set == 0 || b.set == 1; }

void list_write(SetBuild& build, u8 set_number, u32 binding, VkDescriptorType type, u32 first, u32 count) {
  // Filled in place: the writes are the per-call list every draw appends to.
  VkWriteDescriptorSet& w = build.writes.emplace_back();
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.pNext = nullptr;
  w.dstSet = build.sets[set_number];
  w.dstBinding = binding;
  w.dstArrayElement = 0;
  w.descriptorCount = count;
  w.descriptorType = type;
  w.pImageInfo = nullptr;
  w.pBufferInfo = nullptr;
  w.pTexelBufferView = nullptr;
  build.set_numbers.push_back(set_number);
  build.first_info.push_back(first);
}

// A step differs from the remembered one: the lists take the steps that matched before
// it (each write's infos just before it), and the call goes on listing.
void stop_expecting(SetBuild& build) {
  const std::vector<SetRecord>& r = build.expect->records;
  const size_t n = build.expect_at;
  build.expect = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const SetRecord& x = r[i];
    if (x.kind == SetRecord::kBuffer) {
      build.buffer_infos.push_back({VkBuffer(x.a), x.b, x.c});
    } else if (x.kind == SetRecord::kImage) {
      build.image_infos.push_back({VkSampler(x.b), VkImageView(x.a), VkImageLayout(x.c)});
    } else {
      const VkDescriptorType type = VkDescriptorType(x.a >> 32);
      const u32 count = u32(x.b);
      const size_t end = buffer_descriptor(type) ? build.buffer_infos.size() : build.image_infos.size();
      list_write(build, u8(x.b >> 32), u32(x.a), type, u32(end - count), count);
    }
  }
}

// The remembered step at the cursor, when it is of `kind`.
const SetRecord* expected(const SetBuild& build, u64 kind) {
  const std::vector<SetRecord>& r = build.expect->records;
  return build.expect_at < r.size() && r[build.expect_at].kind == kind ? &r[build.expect_at] : nullptr;
}

// Where the next info of each kind goes, listed or matched.
u32 next_buffer(const SetBuild& build) {
  return build.expect ? build.expect_buffers : u32(build.buffer_infos.size());
}
u32 next_image(const SetBuild& build) { return build.expect ? build.expect_images : u32(build.image_infos.size()); }

// A write that is listed (not matched): without the cache its set is made with its
// first write, once.
void listed_write(SetBuild& build, u8 set_number, u32 binding, VkDescriptorType type, u32 first, u32 count) {
  if (!set_cache_on() && !build.allocated[set_number]) {
    build.allocated[set_number] = true;
    build.sets[set_number] = descriptor_set(build.layouts[set_number]);
  }
  list_write(build, set_number, binding, type, first, count);
}

// In line where the calls are: a matched step costs a few compares.
[[gnu::always_inline]] inline void add_write(SetBuild& build, u8 set_number, const DescriptorBinding& b,
                                             VkDescriptorType type, u32 first, u32 count) {
  if (build.expect) {
    const SetRecord* x = expected(build, SetRecord::kWrite);
    if (x && x->a == (b.binding | u64(type) << 32) && x->b == (count | u64(set_number) << 32)) {
      ++build.expect_at;
      return;
    }
    stop_expecting(build);
  }
  listed_write(build, set_number, b.binding, type, first, count);
}

// Remembered infos are never null: a null one ends the expecting and fails the call.
void add_buffer(SetBuild& build, VkDescriptorBufferInfo info) {
  if (build.expect) {
    const SetRecord* x = expected(build, SetRecord::kBuffer);
    if (x && info.buffer && x->a == u64(info.buffer) && x->b == info.offset && x->c == info.range) {
      ++build.expect_at;
      ++build.expect_buffers;
      return;
    }
    stop_expecting(build);
  }
  if (!info.buffer) build.failed = true;
  build.buffer_infos.push_back(info);
}

// Out of line: the images of a remembered call are matched, not listed.
[[gnu::noinline]] void listed_image(SetBuild& build, VkImageView view, VkSampler sampler, VkImageLayout layout) {
  if (!view) build.failed = true;
  build.image_infos.push_back({sampler, view, layout});
}

[[gnu::always_inline]] inline void add_image(SetBuild& build, VkImageView view, VkSampler sampler,
                                             VkImageLayout layout) {
  if (build.expect) {
    const SetRecord* x = expected(build, SetRecord::kImage);
    if (x && view && x->a == u64(view) && x->b == u64(sampler) && x->c == u64(layout)) {
      ++build.expect_at;
      ++build.expect_images;
      return;
    }
    stop_expecting(build);
  }
  listed_image(build, view, sampler, layout);
}

// The uniform block of the map composite with its horizontal sampling reciprocal
// narrowed for a widened target; false when the rule does not apply.
bool map_composite(VkCommandBuffer cb, const ShaderInfo& s, const DescriptorBinding& b, const u8* data,
                   u64 length, u64 minimum, VkDescriptorBufferInfo& out) {
  if (!map_composite_test() || uw_fragcoord_x_on() || !g_uw_wide || length <= 67) return false;
  if (s.stage != kStageFragment || b.slot != 0 || s.key != game::kMapCompositeFs) return false;
  if (written_overlaps(data, length)) return false;
  std::vector<u8> copy(data, data + length);
  float v;
  std::memcpy(&v, copy.data() + 64, 4);
  v /= uw_factor();
  std::memcpy(copy.data() + 64, &v, 4);
  out = buffer_of(cb, copy.data(), length, minimum, false, false);
  static bool logged = false;
  if (!logged) {
    logged = true;
    log("ultrawide map composite test: adjusted horizontal sampling reciprocal to %g", double(v));
  }
  return true;
}

// NX_UNIFORM_DIRECT=0: blocks at dynamic offsets go through the dedup table too.
bool uniform_direct() {
  static const bool on = plat::env("NX_UNIFORM_DIRECT").value_or("1")[0] != '0';
  return on;
}

// The range a uniform block is bound at: its bytes rounded to 16, and at least what its
// shader declares.
u64 uniform_range(u64 length, u64 minimum) { return std::max(round16(length), minimum); }

// A guest uniform block's bytes as a descriptor's buffer. One bound at a dynamic offset
// makes the same set wherever its bytes land: they go straight into the ring, as bytes
// written anew each frame would find no earlier copy to share.
VkDescriptorBufferInfo uniform_info(VkCommandBuffer cb, const u8* data, u64 length, u64 minimum, bool offset_free) {
  if (!offset_free || !data || !length || !uniform_direct()) return buffer_of(cb, data, length, minimum, false, true);
  const u64 range = uniform_range(length, minimum);
  Upload up;
  if (!g_written_ranges || !written_read(cb, data, length, range, 256, up)) up = plain_upload(data, length, range, 256);
  return as_info(up, range);
}

// Whether the layout binds a binding at a dynamic offset.
bool at_dynamic_offset(const DescriptorBinding& b, const ProgramLayout& layout) {
  return b.set == 0 && b.binding <= 63 && (layout.dynamic_ubos >> b.binding & 1);
}

// One buffer binding of set 0 or 1 (step 4 of building the writes); what it read of a
// guest uniform block goes into `note`.
VkDescriptorBufferInfo buffer_binding(SetBuild& build, VkCommandBuffer cb, const ShaderInfo& s,
                                      const DescriptorBinding& b, float render_scale,
                                      const std::vector<const ShaderInfo*>& stages, bool& have_support,
                                      VkDescriptorBufferInfo& support, BufferBinding& note,
                                      const ProgramLayout& layout) {
  const int st = state_stage(s.stage);
  switch (b.source) {
    case kSourceSupportBuffer:
      if (!have_support) {
        support = support_block(stages, render_scale, build.support_plan);
        have_support = true;
      }
      return support;
    case kSourceDriverConstants:
      return constants_block(s);
    case kSourceConstantData: {
      const u64 l = s.const_data.size();
      const u64 size = std::max<u64>(round16(l), 16);
      return as_info(read_upload(cb, l ? s.const_data.data() : nullptr, l, size, 256), size);
    }
    case kSourceStorageBuffer: {
      build.found_keepable = false;
      u64 length = 0;
      const u8* data = nullptr;
      bool written = false;
      if (b.slot >= 0 && b.slot <= 15) {
        const BufferRange& r = g_state.storage[st][b.slot];
        if (s.stage == kStageCompute && storage_written(s, b)) {
          written = true;
          data = written_range(r, length, true);
        } else {
          data = guest_range(r, kStorageCut, length);
        }
      }
      if (!written && data && written_overlaps(data, length)) written_count_bind();
      return buffer_of(cb, data, length, 65536, written, true);
    }
    case kSourceUniformBlock:
    case kSourceUniformAsStorage: {
      u64 length = 0;
      const u8* data = nullptr;
      if (b.slot >= 0 && b.slot <= 17) {
        note.state = &g_state.uniform[st][b.slot];
        note.seen = *note.state;
        data = guest_range(note.seen, kUniformCut, length);
      }
      const bool indexed = b.set == 0 && b.binding <= 63 && (s.dynamic_uniform_mask >> b.binding & 1);
      const u64 minimum = indexed ? 65536 : uniform_minimum(b);
      note.data = data;
      note.length = length;
      note.minimum = minimum;
      // The map composite's block may be rewritten per frame: never taken from memory.
      if (s.stage == kStageFragment && b.slot == 0 && s.key == game::kMapCompositeFs) build.found_keepable = false;
      VkDescriptorBufferInfo out{};
      if (data && map_composite(cb, s, b, data, length, minimum, out)) return out;
      return uniform_info(cb, data, length, minimum, at_dynamic_offset(b, layout));
    }
    default:
      return zero_block();
  }
}

// Lists one buffer binding's descriptors, `got` its first.
void list_buffer(SetBuild& build, const DescriptorBinding& b, const ProgramLayout& layout, u32 first,
                 const VkDescriptorBufferInfo& got) {
  VkDescriptorType type = VkDescriptorType(b.type);
  u64 offset = got.offset;
  if (at_dynamic_offset(b, layout)) {
    type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    build.dynamic_offsets[b.binding] = u32(offset);
    build.dynamic_mask |= 1ull << b.binding;
    offset = 0;
  }
  const VkDescriptorBufferInfo info{
      got.buffer, offset,
      std::min(got.range, type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ? max_storage_range() : max_uniform_range())};
  add_buffer(build, info);
  // Further elements of an array binding read zeros.
  const u32 count = std::max<u32>(b.count, 1);
  for (u32 k = 1; k < count; ++k) {
    VkDescriptorBufferInfo zero = zero_block();
    if (type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) zero.range = info.range;
    add_buffer(build, zero);
  }
  add_write(build, u8(b.set), b, type, first, count);
}

// A binding of a list whose records agree with it, its bytes at `got`: when they went
// where the records say (the same buffer, and the same place unless it is bound at a
// dynamic offset), its descriptor and write are the remembered ones and it is passed as
// matched; false: the caller lists it, which checks it in full.
bool passes_as_remembered(SetBuild& build, const BufferBinding& e, const VkDescriptorBufferInfo& got) {
  const std::vector<SetRecord>& r = build.expect->records;
  if (!e.single || build.expect_at + 1 >= r.size()) return false;  // array elements are checked in full
  const SetRecord& x = r[build.expect_at];
  if (!got.buffer || x.a != u64(got.buffer)) return false;
  if (e.dynamic != BufferBinding::kNotDynamic) {
    build.dynamic_offsets[e.dynamic] = u32(got.offset);
    build.dynamic_mask |= 1ull << e.dynamic;
  } else if (x.b != got.offset) {
    return false;
  }
  build.expect_at += 2;  // the buffer, then its write
  ++build.expect_buffers;
  return true;
}

// The call's buffer bindings from those its remembered sets keep, found under the same
// pools and memory map (kept_list_usable): the guest bytes they found are then where
// they were, and mapped (the submission holds guest memory while it replays). A range
// that reads otherwise now is looked up again and kept so. The bytes are read anew.
// While the remembered records agree with the list, each binding is only checked for
// where its bytes went.
void remembered_buffers(SetBuild& build, VkCommandBuffer cb, const std::vector<const ShaderInfo*>& stages,
                        const ProgramLayout& layout, float render_scale) {
  RememberedBuffers& r = *build.expect_found;
  bool have_support = false;
  VkDescriptorBufferInfo support{};
  BufferBinding unused;
  build.support_plan = &r.support;
  const bool direct = uniform_direct();
  for (BufferBinding& e : r.list) {
    const u32 first = next_buffer(build);
    VkDescriptorBufferInfo got;
    if (e.uniform) {
      if (e.state && (e.state->address != e.seen.address || e.state->size != e.seen.size)) {
        const u64 range = uniform_range(e.length, e.minimum);
        e.seen = *e.state;
        e.data = guest_range(e.seen, kUniformCut, e.length);
        // The records hold the range as it was.
        if (uniform_range(e.length, e.minimum) != range) r.agrees = false;
      }
      const bool offset_free = e.dynamic != BufferBinding::kNotDynamic;
      if (offset_free && direct && e.data && e.length && !g_written_ranges) {
        // uniform_info's direct copy, in line.
        const u64 range = uniform_range(e.length, e.minimum);
        const Upload up = plain_upload(e.data, e.length, range, 256);
        got = {up.buffer, up.offset, range};
      } else {
        got = uniform_info(cb, e.data, e.length, e.minimum, offset_free);
      }
    } else if (e.support) {
      // One block for the call, from the plan kept with the list.
      if (!have_support) {
        support = support_block(stages, render_scale, &r.support);
        have_support = true;
      }
      got = support;
    } else {
      got = buffer_binding(build, cb, *e.shader, *e.binding, render_scale, stages, have_support, support, unused,
                           layout);
    }
    if (r.agrees && build.expect && passes_as_remembered(build, e, got)) continue;
    list_buffer(build, *e.binding, layout, first, got);
  }
  build.support_plan = nullptr;
}

// Whether the buffer bindings kept with the remembered sets may be used for this call:
// found for these stages under the same pools and memory map. Such a list never holds
// a compute stage's.
bool kept_list_usable(const SetBuild& build, const std::vector<const ShaderInfo*>& stages,
                      const ProgramLayout& layout) {
  const RememberedBuffers* r = build.expect_found;
  return r && r->stages == &stages && r->objects == objects_changes() && r->vm == vm_generation() &&
         r->dynamic_ubos == layout.dynamic_ubos;
}

// In line in build_sets, its one caller: out of line, the call and what it keeps in
// registers across it cost more than the steps of a remembered call's buffers.
[[gnu::always_inline]] inline void buffer_writes(SetBuild& build, VkCommandBuffer cb,
                                                 const std::vector<const ShaderInfo*>& stages,
                                                 const ProgramLayout& layout, float render_scale, bool kept_list) {
  build.found_remembered = false;
  if (kept_list) {
    remembered_buffers(build, cb, stages, layout, render_scale);
    build.found_remembered = true;
    ++g_remembered_buffers;
    return;
  }
  // Read before the lookups: a change while they run leaves what they found unkept.
  RememberedBuffers& found = build.found;
  found.stages = &stages;
  found.objects = objects_changes();
  found.vm = vm_generation();
  found.dynamic_ubos = layout.dynamic_ubos;
  found.list.clear();
  build.found_keepable = true;
  bool have_support = false;
  VkDescriptorBufferInfo support{};
  for (const ShaderInfo* s : stages) {
    if (!s) continue;
    if (s->stage == kStageCompute) build.found_keepable = false;
    for (const DescriptorBinding& b : s->reflection.bindings) {
      if (!in_buffer_sets(b)) continue;
      if (b.type != kDescUniformBuffer && b.type != kDescStorageBuffer) continue;
      const u32 first = next_buffer(build);
      BufferBinding& note = found.list.emplace_back();
      note.shader = s;
      note.binding = &b;
      note.dynamic = at_dynamic_offset(b, layout) ? b.binding : BufferBinding::kNotDynamic;
      note.single = b.count <= 1;
      note.uniform = b.source == kSourceUniformBlock || b.source == kSourceUniformAsStorage;
      note.support = b.source == kSourceSupportBuffer;
      const VkDescriptorBufferInfo got =
          buffer_binding(build, cb, *s, b, render_scale, stages, have_support, support, note, layout);
      list_buffer(build, b, layout, first, got);
    }
  }
}

void sampled_info(SetBuild& build, VkCommandBuffer cb, const DescriptorBinding& b, const ResolvedTexture* r,
                  SampledMemo* memo = nullptr) {
  VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  VkImageView view;
  if (r && r->texture) view = sampled_view(cb, r->texture, r->object, b.shape, &r->view, &layout, memo);
  else view = dummy_view(cb, b.shape);
  VkSampler sampler = r ? r->vk_sampler : VK_NULL_HANDLE;
  if (!sampler) sampler = sampler_for(r && r->resolved ? r->sampler : SamplerInfo{}, b.shape.depth == 1);
  add_image(build, view, sampler, layout);
}

bool image_type(u32 type) {
  return type == kDescSampler || type == kDescCombinedImageSampler || type == kDescSampledImage ||
         type == kDescStorageImage;
}

// The texture of a handle, as gathering resolves it; 0 when its object is gone.
u64 resolve(u64 handle, SamplerInfo& sampler, ViewInfo& view) {
  u64 texture = 0;
  texture_for(handle, texture, sampler, &view);
  return texture && get<Texture>(texture) ? texture : 0;
}

// Element k (k > 0) of a sampler binding reads the texture handle of slot + k.
void element_info(SetBuild& build, VkCommandBuffer cb, const ShaderInfo& s, const DescriptorBinding& b, u32 k) {
  ResolvedTexture r;
  r.resolved = true;
  if (b.source == kSourceSamplerBinding && b.slot >= 0 && b.slot + k <= 31)
    r.texture = resolve(g_state.textures[state_stage(s.stage)][b.slot + k], r.sampler, r.view);
  sampled_info(build, cb, b, &r);
}

// Set 2: the gathered textures, every element of an array binding.
void texture_writes(SetBuild& build, VkCommandBuffer cb) {
  const TextureList& t = g_textures;
  for (size_t i = 0; i < t.size(); ++i) {
    const DescriptorBinding& b = *t.bindings[i];
    if (!image_type(b.type)) continue;
    const u32 count = std::max<u32>(b.count, 1);
    const u32 first = next_image(build);
    sampled_info(build, cb, b, &t.resolved[i], g_view_memos ? &g_view_memos[i] : nullptr);
    for (u32 k = 1; k < count; ++k) element_info(build, cb, *t.stages[i], b, k);
    add_write(build, 2, b, VkDescriptorType(b.type), first, count);
  }
}

// Set 3: storage images; further elements of an array bind the placeholder.
void image_writes(SetBuild& build, VkCommandBuffer cb, const std::vector<const ShaderInfo*>& stages,
                  const ProgramLayout& layout) {
  if (layout.empty_sets >> 3 & 1) return;  // no stage binds anything in set 3
  for (const ShaderInfo* s : stages) {
    if (!s) continue;
    for (const DescriptorBinding& b : s->reflection.bindings) {
      if (b.set != 3 || b.type != kDescStorageImage) continue;
      const u32 count = std::max<u32>(b.count, 1);
      const u32 first = next_image(build);
      ViewInfo view{};
      const u64 texture = storage_texture(*s, b, view);
      add_image(build, storage_view(cb, texture, b.shape, texture ? &view : nullptr), VK_NULL_HANDLE,
                VK_IMAGE_LAYOUT_GENERAL);
      for (u32 k = 1; k < count; ++k)
        add_image(build, storage_view(cb, 0, b.shape, nullptr), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL);
      add_write(build, 3, b, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, first, count);
    }
  }
}

// Merges every compute-written range before any of them is bound.
void bind_written_first(VkCommandBuffer cb, const std::vector<const ShaderInfo*>& stages) {
  if (written_separate()) return;
  for (const ShaderInfo* s : stages) {
    if (!s || s->stage != kStageCompute) continue;
    for (const DescriptorBinding& b : s->reflection.bindings) {
      if (!in_buffer_sets(b) || b.source != kSourceStorageBuffer || b.slot < 0 || b.slot > 15) continue;
      if (!storage_written(*s, b)) continue;
      u64 length = 0;
      const u8* data = written_range(g_state.storage[state_stage(s->stage)][b.slot], length, false);
      if (data) written_bind(cb, data, length, written_bind_range(length));
    }
  }
}

template <class T>
void reset_list(std::vector<T>& v, size_t room, bool release) {
  if (release) std::vector<T>().swap(v);
  else v.clear();
  v.reserve(room);
}

}  // namespace

u64 storage_texture(const ShaderInfo& shader, const DescriptorBinding& b, ViewInfo& view) {
  if (b.source != kSourceImageBinding || b.slot < 0 || b.slot > 15) return 0;
  const u64 handle = g_state.images[state_stage(shader.stage)][b.slot];
  if (!handle) return 0;
  SamplerInfo unused;
  return resolve(handle_texture(handle, nullptr), unused, view);
}

int state_stage(ShaderStage stage) {
  switch (stage) {
    case kStageFragment: return 1;
    case kStageCompute: return 5;
    default: return 0;
  }
}

u32 draw_slow_read() {
  static const u32 mask = [] {
    const auto v = plat::env("NX_DRAW_SLOW");
    if (!v) return 0u;
    static const char kLetters[] = "mehsu";
    if (v->empty()) return 31u;
    u32 m = 0;
    for (char c : *v) {
      const char* at = std::strchr(kLetters, c);
      if (!c || !at) return 31u;
      m |= 1u << (at - kLetters);
    }
    return m;
  }();
  g_draw_slow.store(mask, std::memory_order_relaxed);
  return mask;
}

u64 max_uniform_range() { return vk_limits().maxUniformBufferRange & ~15ull; }
u64 max_storage_range() { return u64(vk_limits().maxStorageBufferRange) & ~15ull; }

VkDescriptorBufferInfo as_info(const Upload& up, u64 range) { return {up.buffer, up.offset, range}; }

VkDescriptorBufferInfo zero_block() {
  return as_info(dedup_upload(g_zeros + kZerosSize - kZeroBlock, kZeroBlock, kZeroBlock, 256), kZeroBlock);
}

VkDescriptorBufferInfo buffer_of(VkCommandBuffer cb, const u8* data, u64 length, u64 minimum, bool written,
                                 bool guest_read) {
  const u64 range = std::max(round16(length), minimum);
  if (!written && (!data || !length) && range <= kZerosSize)
    return as_info(dedup_upload(g_zeros + kZerosSize - range, range, range, 256), range);
  if (guest_read && !written) return as_info(read_upload(cb, data, length, range, 256), range);
  if (written && length && !written_separate()) return as_info(written_bind(cb, data, length, range), range);
  const Upload up = written && length ? upload_alloc_kept(range, 256) : upload_alloc(range, 256);
  if (up.host) {
    std::memset(up.host, 0, range);
    if (data && length) std::memcpy(up.host, data, length);
    if (written && length) g_write_backs.push_back({up.host, const_cast<u8*>(data), length, nullptr});
  }
  return as_info(up, range);
}

void patch_infos(SetBuild& build) {
  for (size_t i = 0; i < build.writes.size(); ++i) {
    VkWriteDescriptorSet& w = build.writes[i];
    const u32 first = build.first_info[i];
    if (buffer_descriptor(w.descriptorType))
      w.pBufferInfo = &build.buffer_infos[first];
    else
      w.pImageInfo = &build.image_infos[first];
  }
}

void lists_from_remembered(SetBuild& build) {
  if (!build.matched) return;
  build.expect = build.matched;
  build.matched = nullptr;
  build.expect_at = build.expect->records.size();
  stop_expecting(build);
  patch_infos(build);
}

void build_sets(SetBuild& build, VkCommandBuffer cb, const std::vector<const ShaderInfo*>& stages,
                const ProgramLayout& layout, float render_scale, RememberedSets* expect) {
  const bool release = draw_slow(kSlowMemory);
  reset_list(build.writes, kWritesRoom, release);
  reset_list(build.set_numbers, kWritesRoom, release);
  reset_list(build.first_info, kWritesRoom, release);
  reset_list(build.buffer_infos, kInfosRoom, release);
  reset_list(build.image_infos, kInfosRoom, release);
  build.dynamic_mask = 0;
  build.failed = false;
  build.matched = nullptr;
  // Sets that may no longer be bound are not worth matching.
  build.expect = expect && set_cache_on() && remembered_sets_usable(layout, *expect) ? expect : nullptr;
  build.expect_found = build.expect ? &expect->buffers : nullptr;
  build.expect_at = 0;
  build.expect_buffers = build.expect_images = 0;
  for (int o = 0; o < 4; ++o) {
    build.layouts[o] = layout.set_layouts[o];
    build.sets[o] = VK_NULL_HANDLE;
    build.allocated[o] = false;
  }
  if (draw_slow(kSlowSets))
    for (int o = 0; o < 4; ++o) {
      build.sets[o] = descriptor_set(layout.set_layouts[o]);
      build.allocated[o] = true;
    }
  const bool kept_list = kept_list_usable(build, stages, layout);
  if (!kept_list) bind_written_first(cb, stages);
  buffer_writes(build, cb, stages, layout, render_scale, kept_list);
  texture_writes(build, cb);
  image_writes(build, cb, stages, layout);
  if (build.expect) {
    if (build.expect_at == build.expect->records.size()) {
      build.matched = build.expect;
      build.expect = nullptr;
      return;
    }
    stop_expecting(build);
  }
  patch_infos(build);
}

std::vector<WriteBack> separate_write_backs() {
  std::vector<WriteBack> out;
  out.swap(g_write_backs);
  return out;
}

void keep_found_buffers(SetBuild& build, RememberedSets& r) {
  if (!build.found_keepable) {
    r.buffers.stages = nullptr;
    return;
  }
  const RememberedBuffers& found = build.found;
  r.buffers.stages = found.stages;
  r.buffers.objects = found.objects;
  r.buffers.vm = found.vm;
  r.buffers.dynamic_ubos = found.dynamic_ubos;
  r.buffers.list.assign(found.list.begin(), found.list.end());
  r.buffers.support.made = false;
}

void sets_begin_submit() {
  handles_begin_submit();
  support_begin_submit();
  set_cache_begin_submit();
}

void sets_log() { set_cache_log(); }

}  // namespace replay
}  // namespace nx::nvn
