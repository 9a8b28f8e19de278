// The blocks the back end builds itself for a call: the support block and the driver
// constants of a stage, hashed and kept per submission so identical contents share one
// upload (and so identical descriptor sets).
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_support_buffer.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_set_lists.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/nvn_image.h"
#include "game/uw_host_width.h"

namespace nx::nvn::replay {
namespace {

constexpr u32 kMaxRecords = 512;
constexpr u64 kP = 0x100000001b3ull;

struct ConstantsBlock {
  u64 key = 0;
  u32 stage_flag = 0;
  u8 storage[256] = {};
  std::array<u8, kDriverConstantsSize> block{};
};

std::vector<std::unique_ptr<ConstantsBlock>> g_constants;
u32 g_constants_used = 0;

u64 mix_words(u64 h, const u8* bytes, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    u64 w;
    std::memcpy(&w, bytes + 8 * i, 8);
    h = (h ^ w) * kP;
  }
  return h ^ (h >> 31);
}

VkDescriptorBufferInfo plain(const void* bytes, u64 size) {
  const Upload up = upload(bytes, size, 256);
  return as_info(up, size);
}

const GpuImage* image_for(const ResolvedTexture& r) { return r.image ? r.image : image_of(r.texture); }

// What a draw's support block is made of: the viewport's size, the render scales, and
// the scale of each texture and storage image at its place. Far smaller than the block,
// so draws of one state find their record without building and comparing the block.
struct SupportInputs {
  static constexpr u32 kMaxScales = 73;
  float width = 1280, height = 720, scale = 1, wide_scale = 1;
  u32 count = 0;
  u32 place[kMaxScales];
  float image_scale[kMaxScales];

  // A place set twice keeps the later scale, as writing the block in order would.
  void add(u32 at, float image) {
    for (u32 i = 0; i < count; ++i)
      if (place[i] == at) {
        image_scale[i] = image;
        return;
      }
    if (count == kMaxScales) return;  // places are below 73: never reached
    place[count] = at;
    image_scale[count++] = image;
  }
  // By their bits, as the block holds them; mostly a scale or two, so compared in place.
  bool operator==(const SupportInputs& o) const {
    if (count != o.count || bits(width) != bits(o.width) || bits(height) != bits(o.height) ||
        bits(scale) != bits(o.scale) || bits(wide_scale) != bits(o.wide_scale))
      return false;
    for (u32 i = 0; i < count; ++i)
      if (place[i] != o.place[i] || bits(image_scale[i]) != bits(o.image_scale[i])) return false;
    return true;
  }
  static u32 bits(float v) { return std::bit_cast<u32>(v); }
};

struct SupportBlock {
  u64 key = 0;
  SupportBuffer block;
  SupportInputs inputs;
};

std::vector<std::unique_ptr<SupportBlock>> g_support;
u32 g_support_used = 0;

// Where each gathered texture's scale goes: fragment textures first by binding number,
// then the other stages' after them.
void plan_support(const std::vector<const ShaderInfo*>& stages, SupportPlan& p) {
  const TextureList& t = g_textures;
  u32 f = 0;
  for (size_t i = 0; i < t.size(); ++i)
    if (t.stages[i]->stage == kStageFragment) f = std::max(f, (t.bindings[i]->binding & 127) + 1);
  p.bindings.assign(t.bindings.begin(), t.bindings.end());
  p.places.resize(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const u32 b = t.bindings[i]->binding & 127;
    const u32 n = t.stages[i]->stage == kStageFragment ? b : f + b;
    p.places[i] = n < 64 ? 1 + n : 0;
  }
  p.storage = false;
  for (const ShaderInfo* s : stages)
    if (s)
      for (const DescriptorBinding& b : s->reflection.bindings) p.storage |= b.set == 3 && (b.binding & 31) < 8;
  p.made = true;
}

// The plan holds for the textures gathered now.
bool plan_fits(const SupportPlan& p) {
  const std::vector<const DescriptorBinding*>& now = g_textures.bindings;
  if (!p.made || p.bindings.size() != now.size()) return false;
  for (size_t i = 0; i < now.size(); ++i)
    if (p.bindings[i] != now[i]) return false;
  return true;
}

SupportPlan g_scratch_plan;  // for calls without a plan of their own

SupportInputs support_inputs(const std::vector<const ShaderInfo*>& stages, float render_scale,
                             const SupportPlan& plan) {
  SupportInputs in;
  if (g_state.viewport_set) {
    in.width = float(g_state.viewport[2]);
    in.height = float(g_state.viewport[3]);
    if (g_uw_wide) in.width *= uw_factor();
  }
  in.scale = render_scale;
  in.wide_scale = g_uw_wide ? render_scale * uw_factor() : render_scale;
  const TextureList& t = g_textures;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!plan.places[i] || !t.resolved[i].texture) continue;
    if (const GpuImage* image = image_for(t.resolved[i])) in.add(plan.places[i], image->scale);
  }
  if (!plan.storage) return in;
  for (const ShaderInfo* s : stages) {
    if (!s) continue;
    for (const DescriptorBinding& b : s->reflection.bindings) {
      if (b.set != 3 || (b.binding & 31) >= 8) continue;
      ViewInfo view{};
      if (const u64 texture = storage_texture(*s, b, view))
        if (const GpuImage* image = image_of(texture)) in.add(65 + (b.binding & 31), image->scale);
    }
  }
  return in;
}

// The block a call bound last, and the constants of each graphics stage kind: a call
// whose inputs equal them while the upload space keeps its places takes the same place
// without building, hashing or looking up anything.
struct LastSupport {
  u64 generation = 0;
  SupportInputs in;
  VkDescriptorBufferInfo info{};
};
LastSupport g_last_support;
struct LastConstants {
  u64 generation = 0;
  u8 storage[256] = {};
  VkDescriptorBufferInfo info{};
};
LastConstants g_last_constants[2];  // other stages, fragment

SupportBuffer build_support(const SupportInputs& in) {
  SupportBuffer buf = support_buffer_defaults();
  support_buffer_set_viewport(buf, in.width, in.height, false, in.scale);
  buf.set_f32(168, in.wide_scale);
  buf.set_f32(192, in.scale);
  for (u32 i = 0; i < in.count; ++i) buf.set_f32(192 + 16 * in.place[i], in.image_scale[i]);
  return buf;
}

}  // namespace

VkDescriptorBufferInfo support_block(const std::vector<const ShaderInfo*>& stages, float render_scale,
                                     SupportPlan* plan) {
  if (!plan) plan = &g_scratch_plan;
  if (plan == &g_scratch_plan || !plan_fits(*plan)) plan_support(stages, *plan);
  const SupportInputs in = support_inputs(stages, render_scale, *plan);
  if (draw_slow(kSlowUploads)) {
    const SupportBuffer buf = build_support(in);
    return plain(buf.bytes, SupportBuffer::kSize);
  }
  const u64 generation = place_generation();
  if (generation && g_last_support.generation == generation && g_last_support.in == in) return g_last_support.info;
  SupportBlock* rec = nullptr;
  for (u32 i = 0; i < g_support_used && !rec; ++i)
    if (g_support[i]->inputs == in) rec = g_support[i].get();
  VkDescriptorBufferInfo info{};
  if (!rec) {
    const SupportBuffer buf = build_support(in);
    const u64 key = mix_words(0xcbf29ce484222325ull, buf.bytes, SupportBuffer::kSize / 8);
    for (u32 i = 0; i < g_support_used && !rec; ++i)
      if (g_support[i]->key == key && std::memcmp(g_support[i]->block.bytes, buf.bytes, SupportBuffer::kSize) == 0)
        rec = g_support[i].get();
    if (!rec && g_support_used == kMaxRecords) info = plain(buf.bytes, SupportBuffer::kSize);
    if (!rec && g_support_used < kMaxRecords) {
      if (g_support_used == g_support.size()) g_support.push_back(std::make_unique<SupportBlock>());
      rec = g_support[g_support_used++].get();
      rec->key = key;
      rec->block = buf;
      rec->inputs = in;
    }
  }
  if (rec)
    info = as_info(dedup_upload(rec->block.bytes, SupportBuffer::kSize, SupportBuffer::kSize, 256),
                   SupportBuffer::kSize);
  // Under the generation after the upload: space that ran out starts a new one first.
  if (info.buffer && place_generation()) g_last_support = {place_generation(), in, info};
  return info;
}

VkDescriptorBufferInfo constants_block(const ShaderInfo& shader) {
  const int st = state_stage(shader.stage);
  if (shader.stage == kStageCompute || draw_slow(kSlowUploads)) {
    const auto block = driver_constants(shader.stage, st);
    return plain(block.data(), kDriverConstantsSize);
  }
  u8 storage[256];
  static_assert(sizeof(g_state.storage[0]) == 256);
  std::memcpy(storage, g_state.storage[st], 256);
  const u32 flag = shader.stage == kStageFragment ? 4 : 0;
  LastConstants& last = g_last_constants[flag ? 1 : 0];
  const u64 generation = place_generation();
  if (generation && last.generation == generation && std::memcmp(last.storage, storage, 256) == 0) return last.info;
  const u64 key = mix_words(0x9e3779b97f4a7c15ull + flag, storage, 32);
  ConstantsBlock* rec = nullptr;
  for (u32 i = 0; i < g_constants_used && !rec; ++i) {
    ConstantsBlock& c = *g_constants[i];
    if (c.key == key && c.stage_flag == flag && std::memcmp(c.storage, storage, 256) == 0) rec = &c;
  }
  VkDescriptorBufferInfo info{};
  if (!rec && g_constants_used == kMaxRecords) {
    const auto block = driver_constants(shader.stage, st);
    info = plain(block.data(), kDriverConstantsSize);
  } else {
    if (!rec) {
      if (g_constants_used == g_constants.size()) g_constants.push_back(std::make_unique<ConstantsBlock>());
      rec = g_constants[g_constants_used++].get();
      rec->key = key;
      rec->stage_flag = flag;
      std::memcpy(rec->storage, storage, 256);
      rec->block = driver_constants(shader.stage, st);
    }
    const Upload up = dedup_upload(rec->block.data(), kDriverConstantsSize, kDriverConstantsSize, 256);
    info = as_info(up, kDriverConstantsSize);
  }
  if (info.buffer && place_generation()) {
    last.generation = place_generation();
    std::memcpy(last.storage, storage, 256);
    last.info = info;
  }
  return info;
}

void support_begin_submit() {
  g_support_used = 0;
  g_constants_used = 0;
}

u32 support_used() { return g_support_used; }
u32 constants_used() { return g_constants_used; }

}  // namespace nx::nvn::replay
