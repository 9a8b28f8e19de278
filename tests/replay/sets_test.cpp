// Descriptor sets of draws and dispatches: what each binding reads, the support and
// constants blocks, the set cache, bind runs and dynamic offsets, and calls whose sets
// cannot be made. Seen through the dispatch table's descriptor slots.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "game/uw_host_width.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_set_lists.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/image_memory.h"
#include "nvn/resources/nvn_image_views.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "platform/os/plat.h"
#include "tests/replay/pass_fixture.h"
#include "tests/support/guest_objects.h"
#include "tests/support/reflected_shader.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "runtime/svc.h"
#include "vk/vk_gen.h"

#include "sets_array_frag.h"
#include "sets_dyn_both_vert.h"
#include "sets_dyn_four_vert.h"
#include "sets_elements_frag.h"
#include "sets_listed_vert.h"
#include "sets_main_frag.h"
#include "sets_main_vert.h"
#include "sets_runs_vert.h"
#include "sets_written_comp.h"

namespace nx::test {
namespace {

using namespace nx::vk;
using nvn::replay::g_state;
using Stages = std::vector<const nvn::ShaderInfo*>;

// What the descriptor slots were asked to do.
struct Bind {
  u32 first;
  std::vector<VkDescriptorSet> sets;
  std::vector<u32> offsets;
};
struct Write {
  VkDescriptorSet set;
  u32 binding, type;
  std::vector<VkDescriptorBufferInfo> buffers;
  std::vector<VkDescriptorImageInfo> images;
};
struct Captured {
  std::vector<Bind> binds;
  std::vector<Write> writes;
  u32 updates = 0, allocations = 0;
  u32 fail_at = 0;  // the allocation (counted from 1) that fails; 0: none
  // A set of this layout is being made: a view goes away then (null: none).
  VkDescriptorSetLayout views_go_at = VK_NULL_HANDLE;
};
Captured g_cap;
// The calls' descriptor work, as a recorder keeps it.
nvn::replay::SetBuild g_build;
// The first buffer of each binding of every set written so far, with its descriptor
// type: what a bound set holds.
struct SetBuffer {
  VkDescriptorBufferInfo info;
  VkDescriptorType type;
};
std::map<VkDescriptorSet, std::map<u32, SetBuffer>> g_set_buffers;
PFN_vkCmdBindDescriptorSets g_real_bind;
PFN_vkUpdateDescriptorSets g_real_update;
PFN_vkAllocateDescriptorSets g_real_alloc;

VKAPI_ATTR void VKAPI_CALL watched_bind(VkCommandBuffer cb, VkPipelineBindPoint point, VkPipelineLayout layout,
                                        u32 first, u32 count, const VkDescriptorSet* sets, u32 offset_count,
                                        const u32* offsets) {
  g_cap.binds.push_back({first, {sets, sets + count}, {offsets, offsets + offset_count}});
  g_real_bind(cb, point, layout, first, count, sets, offset_count, offsets);
}

VKAPI_ATTR void VKAPI_CALL watched_update(VkDevice device, u32 count, const VkWriteDescriptorSet* writes,
                                          u32 copy_count, const VkCopyDescriptorSet* copies) {
  ++g_cap.updates;
  for (u32 i = 0; i < count; ++i) {
    const VkWriteDescriptorSet& w = writes[i];
    Write out{w.dstSet, w.dstBinding, u32(w.descriptorType), {}, {}};
    if (nvn::replay::buffer_descriptor(w.descriptorType)) {
      out.buffers.assign(w.pBufferInfo, w.pBufferInfo + w.descriptorCount);
      g_set_buffers[w.dstSet][w.dstBinding] = {w.pBufferInfo[0], w.descriptorType};
    } else {
      out.images.assign(w.pImageInfo, w.pImageInfo + w.descriptorCount);
    }
    g_cap.writes.push_back(std::move(out));
  }
  g_real_update(device, count, writes, copy_count, copies);
}

VKAPI_ATTR VkResult VKAPI_CALL watched_alloc(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                             VkDescriptorSet* sets) {
  if (++g_cap.allocations == g_cap.fail_at) return VK_ERROR_OUT_OF_POOL_MEMORY;
  if (g_cap.views_go_at && info->pSetLayouts[0] == g_cap.views_go_at) nvn::views_going();
  return g_real_alloc(device, info, sets);
}

// A reflected shader whose translator masks are known.
std::unique_ptr<nvn::ShaderInfo> masked_shader(const char* key, const u32* words, u64 bytes) {
  auto s = shader(key, words, bytes);
  s->masks_valid = 1;
  return s;
}

// Storage buffers get their source from the translator's records: give them slot 0.
void storage_slot0(nvn::ShaderInfo& s) {
  for (nvn::DescriptorBinding& b : s.reflection.bindings)
    if (b.type == nvn::kDescStorageBuffer) {
      b.source = nvn::kSourceStorageBuffer;
      b.slot = 0;
    }
}

struct Shaders {
  std::unique_ptr<nvn::ShaderInfo> vs, fs, runs, dyn_both, dyn_four, array, written, read, elements, listed, four;
  std::unique_ptr<nvn::ShaderInfo> image;  // the fragment stage with a storage image in set 3
};
Shaders& shaders() {
  static Shaders s = [] {
    Shaders out;
    out.vs = masked_shader("0000000000000001", k_sets_main_vert, sizeof k_sets_main_vert);
    out.fs = masked_shader("0000000000000002", k_sets_main_frag, sizeof k_sets_main_frag);
    out.runs = masked_shader("0000000000000003", k_sets_runs_vert, sizeof k_sets_runs_vert);
    out.dyn_both = masked_shader("0000000000000004", k_sets_dyn_both_vert, sizeof k_sets_dyn_both_vert);
    out.dyn_four = masked_shader("0000000000000005", k_sets_dyn_four_vert, sizeof k_sets_dyn_four_vert);
    out.array = masked_shader("0000000000000006", k_sets_array_frag, sizeof k_sets_array_frag);
    out.written = masked_shader("0000000000000007", k_sets_written_comp, sizeof k_sets_written_comp);
    out.read = masked_shader("0000000000000008", k_sets_written_comp, sizeof k_sets_written_comp);
    out.elements = masked_shader("0000000000000009", k_sets_elements_frag, sizeof k_sets_elements_frag);
    out.listed = masked_shader("000000000000000a", k_sets_listed_vert, sizeof k_sets_listed_vert);
    out.four = masked_shader("000000000000000b", k_sets_dyn_four_vert, sizeof k_sets_dyn_four_vert);
    out.image = masked_shader("000000000000000c", k_sets_main_frag, sizeof k_sets_main_frag);
    nvn::DescriptorBinding b;
    b.set = 3;
    b.type = nvn::kDescStorageImage;
    b.source = nvn::kSourceImageBinding;
    b.slot = 0;
    b.shape.dim = 1;
    out.image->reflection.bindings.push_back(b);
    out.vs->const_data.assign(16, 0x5c);
    storage_slot0(*out.vs);
    storage_slot0(*out.array);
    storage_slot0(*out.written);
    storage_slot0(*out.read);
    out.written->written_storage_mask = 1;
    out.dyn_four->dynamic_uniform_mask = 1u << 4;
    return out;
  }();
  return s;
}

// Guest memory: a pool over host bytes that live for the whole run; its GPU address.
u64 pool_over(u8* memory, u64 size) {
  static u64 next = 0x6700000000;
  const u64 object = next;
  next += 0x1000;
  return pool_at(object, reinterpret_cast<u64>(memory), size).gpu;
}
struct Guest {
  u64 gpu;
  u8* host;
};
Guest guest(u64 size) {
  static std::deque<std::vector<u8>> kept;
  std::vector<u8>& v = kept.emplace_back(size);
  for (u64 k = 0; k < size; ++k) v[k] = u8(k * 13 + 7 + (k >> 12));
  return {pool_over(v.data(), size), v.data()};
}
// A pool that ends where its guest region ends: the next page is not mapped.
Guest region_end() {
  static const Guest g = [] {
    const u64 base = 0x7700000000, size = 0x10000;
    EXPECT_TRUE(plat::reserve(base, 0x200000));
    EXPECT_TRUE(plat::commit(base, size));
    u8* p = reinterpret_cast<u8*>(base);
    for (u64 k = 0; k < size; ++k) p[k] = u8(k * 5 + 1);
    return Guest{pool_over(p, size), p};
  }();
  return g;
}

// The bytes of a descriptor's range in the upload buffer.
const u8* ring(const VkDescriptorBufferInfo& b) {
  EXPECT_EQ(b.buffer, nvn::upload_buffer());
  return nvn::upload_ptr() + b.offset;
}
float f32_at(const u8* p, u64 at) {
  float v;
  std::memcpy(&v, p + at, 4);
  return v;
}
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
bool zeros(const u8* p, u64 n) {
  for (u64 k = 0; k < n; ++k)
    if (p[k]) return false;
  return true;
}

class Sets : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = std::unique_lock<std::recursive_mutex>(nvn::gpu_lock());
    ASSERT_TRUE(nvn::init()) << run_log();
    cb_ = PassTest::begin_cb();
    g_state = {};
    nvn::g_uw_wide = 0;
    nvn::views_going();  // drops the sets kept by earlier tests
    nvn::replay::sets_begin_submit();
    nvn::replay::dedup_reset();
    nvn::replay::sets_log();  // zeroes the counts
    g_cap = {};
    g_real_bind = p_vkCmdBindDescriptorSets;
    g_real_update = p_vkUpdateDescriptorSets;
    g_real_alloc = p_vkAllocateDescriptorSets;
    p_vkCmdBindDescriptorSets = watched_bind;
    p_vkUpdateDescriptorSets = watched_update;
    p_vkAllocateDescriptorSets = watched_alloc;
  }
  void TearDown() override {
    p_vkCmdBindDescriptorSets = g_real_bind;
    p_vkUpdateDescriptorSets = g_real_update;
    p_vkAllocateDescriptorSets = g_real_alloc;
    PassTest::end_cb();
    lock_.unlock();
    EXPECT_EQ(validation_errors(), "");
  }

  static Stages main_program() { return {shaders().vs.get(), shaders().fs.get()}; }

  // One call's sets; `gather` false keeps the textures a test put in place.
  bool draw(const Stages& stages, float scale = 1.0f, bool gather = true) {
    const nvn::ProgramLayout& layout = nvn::program_layout(stages);
    EXPECT_TRUE(layout.valid);
    layout_ = &layout;
    if (gather) nvn::replay::gather_textures(stages);
    nvn::replay::build_sets(g_build, cb_, stages, layout, scale);
    const VkPipelineBindPoint point = stages[0]->stage == nvn::kStageCompute ? VK_PIPELINE_BIND_POINT_COMPUTE
                                                                             : VK_PIPELINE_BIND_POINT_GRAPHICS;
    return nvn::replay::bind_sets(g_build, cb_, point, layout);
  }
  // The last write of a binding of this type.
  static const Write* write_of(u32 binding, u32 type) {
    for (size_t i = g_cap.writes.size(); i-- > 0;)
      if (g_cap.writes[i].binding == binding && g_cap.writes[i].type == type) return &g_cap.writes[i];
    return nullptr;
  }
  // What a buffer binding reads as the last bind of its set (under `layout`) left it:
  // the buffer, where its bytes start (its dynamic offset added) and its range.
  static VkDescriptorBufferInfo bound(const nvn::ProgramLayout& layout, u32 set, u32 binding) {
    for (size_t i = g_cap.binds.size(); i-- > 0;) {
      const Bind& b = g_cap.binds[i];
      if (set < b.first || set >= b.first + b.sets.size()) continue;
      const auto written = g_set_buffers.find(b.sets[set - b.first]);
      if (written == g_set_buffers.end() || !written->second.count(binding)) break;
      const SetBuffer& w = written->second.at(binding);
      VkDescriptorBufferInfo info = w.info;
      if (w.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
        // Set 0's offsets, in the order of the layout's dynamic bindings.
        const u32 k = u32(__builtin_popcountll(layout.dynamic_ubos & ((1ull << binding) - 1)));
        EXPECT_LT(k, b.offsets.size()) << "binding " << binding;
        if (k < b.offsets.size()) info.offset += b.offsets[k];
      }
      return info;
    }
    ADD_FAILURE() << "set " << set << " binding " << binding << " not bound";
    return {};
  }
  // The same under the layout of the last draw.
  VkDescriptorBufferInfo bound(u32 set, u32 binding) const { return bound(*layout_, set, binding); }

  std::unique_lock<std::recursive_mutex> lock_;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  const nvn::ProgramLayout* layout_ = nullptr;
};

TEST_F(Sets, SupportBlockHoldsTheViewportAndTheTextureScales) {
  const Stages stages = main_program();
  nvn::replay::gather_textures(stages);
  auto& t = nvn::replay::g_textures;
  ASSERT_EQ(t.size(), 3u);
  // Fragment textures at bindings 0 and 3 and a vertex texture at binding 2: F = 4.
  std::deque<nvn::GpuImage> images;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool fragment = t.stages[i]->stage == nvn::kStageFragment;
    nvn::GpuImage& image = images.emplace_back();
    image.scale = fragment ? 2.0f + float(t.bindings[i]->binding) : 10.0f;
    t.resolved[i].texture = 0x7f000000 + 0x1000 * i;  // no texture object there: sampled as a placeholder
    t.resolved[i].image = &image;
  }
  ASSERT_TRUE(draw(stages, 1.5f, false));
  const u8* block = ring(bound(0, 0));
  EXPECT_EQ(f32_at(block, 144), 2 * 1.5f / 1280);
  EXPECT_EQ(f32_at(block, 148), 2 * 1.5f / 720);
  EXPECT_EQ(f32_at(block, 152), 1.0f);
  EXPECT_EQ(f32_at(block, 156), 0.0f);
  EXPECT_EQ(f32_at(block, 160), 1280.0f);
  EXPECT_EQ(f32_at(block, 164), 720.0f);
  EXPECT_EQ(f32_at(block, 168), 1.5f);
  const float table[] = {1.5f, 2.0f, 1, 1, 5.0f, 1, 1, 10.0f, 1};
  for (u32 k = 0; k < 9; ++k) EXPECT_EQ(f32_at(block, 192 + 16 * k), table[k]) << "entry " << k;
  EXPECT_EQ(f32_at(block, 192 + 16 * 72), 1.0f);
  EXPECT_TRUE(zeros(block, 144));

  // The same draw with one texture at another scale has a block of its own.
  for (size_t i = 0; i < t.size(); ++i)
    if (t.stages[i]->stage == nvn::kStageFragment && t.bindings[i]->binding == 0) images[i].scale = 3.0f;
  ASSERT_TRUE(draw(stages, 1.5f, false));
  const u8* rescaled = ring(bound(0, 0));
  EXPECT_EQ(f32_at(rescaled, 192 + 16), 3.0f);
  EXPECT_EQ(f32_at(rescaled, 192 + 16 * 4), 5.0f);
}

TEST_F(Sets, DrawsWithTheSameStorageBuffersShareOneConstantsRecord) {
  g_state.storage[1][3] = {0x123400, 64};
  const Guest u = guest(0x1000);
  ASSERT_TRUE(draw(main_program()));
  const VkDescriptorBufferInfo first = bound(0, 20);
  g_state.uniform[0][0] = {u.gpu, 64};  // set 0 changes through the vertex stage only
  g_cap.writes.clear();
  ASSERT_TRUE(draw(main_program()));
  const VkDescriptorBufferInfo second = bound(0, 20);
  EXPECT_EQ(second.buffer, first.buffer);
  EXPECT_EQ(second.offset, first.offset);
  EXPECT_EQ(second.range, 4096u);
  EXPECT_EQ(nvn::replay::set_counts().constants_records, 2u);  // vertex and fragment
  u64 address;
  std::memcpy(&address, ring(second) + 1296 + 16 * 3, 8);
  EXPECT_EQ(address, 0x123400u);
  g_state.storage[1][3].size = 128;
  ASSERT_TRUE(draw(main_program()));
  EXPECT_NE(bound(0, 20).offset, first.offset);
  EXPECT_EQ(nvn::replay::set_counts().constants_records, 3u);
}

TEST_F(Sets, GuestBuffersAreCopiedIntoTheirRanges) {
  const Guest big = guest(20 << 20);
  const Guest end = region_end();
  struct Case {
    const char* what;
    bool storage;
    u64 gpu, size;
    const u8* host;
    u64 range, copied;
  };
  const Case cases[] = {
      {"100-byte uniform block", false, big.gpu, 100, big.host, 4096, 100},
      {"70,000-byte uniform block", false, big.gpu + 16, 70000, big.host + 16, 65536, 65536},
      {"uniform block past the region's end", false, end.gpu + 0x10000 - 100, 4096, end.host + 0x10000 - 100, 4096,
       100},
      {"20 MiB storage buffer", true, big.gpu, 20 << 20, big.host, 16 << 20, 16 << 20},
      {"storage buffer past the region's end", true, end.gpu + 0x10000 - 48, 1 << 20, end.host + 0x10000 - 48,
       65536, 48},
      {"unbound uniform block", false, 0, 0, nullptr, 4096, 0},
  };
  for (const Case& c : cases) {
    g_state.uniform[1][0] = c.storage ? nvn::replay::BufferRange{} : nvn::replay::BufferRange{c.gpu, c.size};
    g_state.storage[0][0] = c.storage ? nvn::replay::BufferRange{c.gpu, c.size} : nvn::replay::BufferRange{};
    g_cap.writes.clear();
    ASSERT_TRUE(draw(main_program())) << c.what;
    const VkDescriptorBufferInfo b = c.storage ? bound(1, 0) : bound(0, 22);
    EXPECT_EQ(b.range, c.range) << c.what;
    const u8* bytes = ring(b);
    if (c.copied) {
      EXPECT_EQ(std::memcmp(bytes, c.host, c.copied), 0) << c.what;
    }
    EXPECT_TRUE(zeros(bytes + c.copied, c.range - c.copied)) << c.what;
  }
}

// A block the shader reads only with constant indices is bound to its declared end
// (vp_c3: vec4[16]): the guest's 100 bytes, then zeros up to byte 256. One declaring
// 64 KiB (fp_c3) keeps its 4 KiB, never more than before, as does every block with
// NX_UNIFORM_SIZED=0.
TEST_F(Sets, UniformBlocksReachTheirDeclaredEnd) {
  const bool sized = plat::env("NX_UNIFORM_SIZED").value_or("1")[0] != '0';
  const Guest u = guest(0x1000);
  g_state.uniform[0][0] = {u.gpu, 100};
  g_state.uniform[1][0] = {u.gpu + 0x200, 100};
  ASSERT_TRUE(draw(main_program()));
  const VkDescriptorBufferInfo vertex = bound(0, 4);
  EXPECT_EQ(vertex.range, sized ? 256u : 4096u);
  EXPECT_EQ(std::memcmp(ring(vertex), u.host, 100), 0);
  EXPECT_TRUE(zeros(ring(vertex) + 100, vertex.range - 100));
  const VkDescriptorBufferInfo fragment = bound(0, 22);
  EXPECT_EQ(fragment.range, 4096u);
  EXPECT_EQ(std::memcmp(ring(fragment), u.host + 0x200, 100), 0);
  EXPECT_TRUE(zeros(ring(fragment) + 100, 4096 - 100));
}

TEST_F(Sets, ComputeWrittenStorageIsBoundWhole) {
  const Guest big = guest(20 << 20);
  g_state.storage[5][0] = {big.gpu, 20 << 20};
  ASSERT_TRUE(draw({shaders().written.get()}));
  const VkDescriptorBufferInfo written = bound(0, 0);
  EXPECT_EQ(written.range, 20u << 20);
  EXPECT_EQ(std::memcmp(ring(written), big.host, 20 << 20), 0);
  ASSERT_TRUE(draw({shaders().read.get()}));
  EXPECT_EQ(bound(0, 0).range, 16u << 20) << "a buffer only read";
}

TEST_F(Sets, IdenticalDrawsReuseEverySetAndWriteNothing) {
  ASSERT_TRUE(draw(main_program()));
  ASSERT_EQ(g_cap.binds.size(), 1u);
  const Bind first = g_cap.binds[0];
  EXPECT_EQ(first.first, 0u);
  EXPECT_EQ(first.sets.size(), 3u) << "sets 0 to 2 in one call; set 3 is empty";
  EXPECT_EQ(g_cap.allocations, 3u);
  EXPECT_EQ(g_cap.updates, 1u);
  g_cap = {};
  ASSERT_TRUE(draw(main_program()));
  EXPECT_EQ(g_cap.allocations, 0u);
  EXPECT_EQ(g_cap.updates, 0u);
  ASSERT_EQ(g_cap.binds.size(), 1u);
  EXPECT_EQ(g_cap.binds[0].sets, first.sets);
  const nvn::replay::SetCounts n = nvn::replay::set_counts();
  EXPECT_EQ(n.reused, 3u);
  EXPECT_EQ(n.made, 3u);
  EXPECT_EQ(n.skipped, 2u);
  for (int o = 0; o < 4; ++o) {
    EXPECT_EQ(n.reused_by_set[o], o < 3 ? 1u : 0u) << o;
    EXPECT_EQ(n.made_by_set[o], o < 3 ? 1u : 0u) << o;
  }
  // Set 2 (images only) is kept across submissions, and set 0 too when its blocks are
  // bound at dynamic offsets.
  const bool dynamic = layout_->dynamic_ubos != 0;
  nvn::replay::sets_log();
  EXPECT_NE(run_log().find(std::string("nvn: descriptor sets: 3 reused (") + (dynamic ? "2" : "1") +
                           " of them kept sets), 3 made"),
            std::string::npos);
  EXPECT_NE(run_log().find("; 2 empty descriptor sets skipped"), std::string::npos);
}

// Set 1 of a program with bindings in sets 0 and 2 only has no bindings: an empty set
// stands in for it, made once, so sets 0 to 2 are bound in one call; set 3 is left out.
TEST_F(Sets, AnEmptySetBetweenTwoKeepsOneBind) {
  ASSERT_TRUE(draw({shaders().runs.get()}));
  ASSERT_EQ(g_cap.binds.size(), 1u);
  EXPECT_EQ(g_cap.binds[0].first, 0u);
  ASSERT_EQ(g_cap.binds[0].sets.size(), 3u);
  const VkDescriptorSet empty = g_cap.binds[0].sets[1];
  EXPECT_NE(empty, VK_NULL_HANDLE);
  EXPECT_NE(empty, g_cap.binds[0].sets[0]);
  EXPECT_NE(empty, g_cap.binds[0].sets[2]);
  for (const Write& w : g_cap.writes) EXPECT_NE(w.set, empty) << "the empty set is never written";
  EXPECT_EQ(nvn::replay::set_counts().skipped, 2u);
  g_cap = {};
  // Another support block: set 0 made anew, unless it is bound at a dynamic offset,
  // where only the offset moves.
  g_state.viewport_set = 1;
  g_state.viewport[2] = g_state.viewport[3] = 77;
  ASSERT_TRUE(draw({shaders().runs.get()}));
  ASSERT_EQ(g_cap.binds.size(), 1u);
  ASSERT_EQ(g_cap.binds[0].sets.size(), 3u);
  EXPECT_EQ(g_cap.binds[0].sets[1], empty);
  EXPECT_EQ(g_cap.allocations, layout_->dynamic_ubos ? 0u : 1u) << "only set 0";
}

TEST_F(Sets, The513thSupportBlockHasNoRecord) {
  g_state.viewport_set = 1;
  g_state.viewport[3] = 100;
  for (s32 w = 1; w <= 513; ++w) {
    g_state.viewport[2] = w;
    ASSERT_TRUE(draw({shaders().runs.get()}));
    EXPECT_EQ(nvn::replay::set_counts().support_records, u32(std::min(w, 512)));
  }
  EXPECT_EQ(f32_at(ring(bound(0, 0)), 160), 513.0f);
}

// A layout of the stage's bindings as reflected (no dynamic offsets), visible to no
// stage: the device's per-stage limits would refuse 1,100 samplers in a pipeline, and
// these sets are only written and bound.
const nvn::ProgramLayout& unstaged_layout(const nvn::ShaderInfo& s) {
  static std::map<const nvn::ShaderInfo*, nvn::ProgramLayout> made;
  nvn::ProgramLayout& out = made[&s];
  if (out.valid) return out;
  std::vector<VkDescriptorSetLayoutBinding> sets[4];
  for (const nvn::DescriptorBinding& d : s.reflection.bindings)
    sets[d.set].push_back({d.binding, VkDescriptorType(d.type), std::max(d.count, 1u), 0, nullptr});
  for (int o = 0; o < 4; ++o) {
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = u32(sets[o].size());
    info.pBindings = sets[o].data();
    EXPECT_EQ(p_vkCreateDescriptorSetLayout(nvn::vk_device(), &info, nullptr, &out.set_layouts[o]), VK_SUCCESS);
  }
  VkPipelineLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = 4;
  info.pSetLayouts = out.set_layouts;
  EXPECT_EQ(p_vkCreatePipelineLayout(nvn::vk_device(), &info, nullptr, &out.pipeline_layout), VK_SUCCESS);
  out.valid = true;
  return out;
}

// Blocks of their declared size with bytes of their own, so that each call has a set of
// its own: an indexed block is read 64 KiB at a time, and clearing those ranges made most
// of the entry's time. Plain descriptors: a block at a dynamic offset would make one set.
TEST_F(Sets, The8193rdSetIsMadeButNotCached) {
  const Guest u = guest(0x30000);
  for (u32 k = 0; k <= 8192; ++k) std::memcpy(u.host + 16 * k, &k, 4);
  const Stages stages{shaders().four.get()};
  const nvn::ProgramLayout& layout = unstaged_layout(*stages[0]);
  auto call = [&] {
    nvn::replay::gather_textures(stages);
    nvn::replay::build_sets(g_build, cb_, stages, layout, 1.0f);
    return nvn::replay::bind_sets(g_build, cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout);
  };
  for (u32 k = 0; k <= 8192; ++k) {
    g_state.uniform[0][1] = {u.gpu + 16 * k, 16};
    ASSERT_TRUE(call());
  }
  nvn::replay::SetCounts n = nvn::replay::set_counts();
  EXPECT_EQ(n.cached, 8192u);
  EXPECT_EQ(n.made, 8193u);
  ASSERT_FALSE(g_cap.binds.empty());
  EXPECT_NE(g_cap.binds.back().sets[0], VkDescriptorSet(VK_NULL_HANDLE));
  // The same contents again: not found, made once more.
  const u32 before = g_cap.allocations;
  ASSERT_TRUE(call());
  EXPECT_EQ(g_cap.allocations, before + 1);
  EXPECT_EQ(nvn::replay::set_counts().reused, 0u);
}

TEST_F(Sets, ArrayBindingsGetEveryElementWritten) {
  // 1,100 image descriptors: more than the room reserved for one call's infos.
  const Stages stages{shaders().array.get()};
  const nvn::ProgramLayout& layout = unstaged_layout(*stages[0]);
  nvn::replay::gather_textures(stages);
  nvn::replay::build_sets(g_build, cb_, stages, layout, 1.0f);
  ASSERT_TRUE(nvn::replay::bind_sets(g_build, cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout));
  const Write* images = write_of(0, VK_DESCRIPTOR_TYPE_SAMPLER);
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->images.size(), 1100u);
  const VkImageView placeholder = nvn::dummy_view(cb_, shaders().array->reflection.find(2, 0)->shape);
  for (const VkDescriptorImageInfo& i : images->images) {
    ASSERT_EQ(i.imageView, placeholder);
    ASSERT_NE(i.sampler, VkSampler(VK_NULL_HANDLE));
  }
  const Write* buffers = write_of(16, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
  ASSERT_NE(buffers, nullptr);
  ASSERT_EQ(buffers->buffers.size(), 2u);
  EXPECT_EQ(buffers->buffers[1].range, 4096u);
  EXPECT_TRUE(zeros(ring(buffers->buffers[1]), 4096));
}

// Set 3 is walked only where the layout has bindings there: a stage with a storage image
// gets its write (the placeholder, with no image bound), and a program without one none.
TEST_F(Sets, StorageImagesAreWrittenWhereTheLayoutHasThem) {
  ASSERT_TRUE(draw(main_program()));
  EXPECT_EQ(write_of(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE), nullptr);
  ASSERT_TRUE(draw({shaders().vs.get(), shaders().image.get()}));
  const Write* w = write_of(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->images.size(), 1u);
  nvn::ImageShape shape;
  shape.dim = 1;
  EXPECT_EQ(w->images[0].imageView, nvn::storage_view(cb_, 0, shape, nullptr));
  EXPECT_EQ(w->images[0].imageLayout, VK_IMAGE_LAYOUT_GENERAL);
}

// Sets 2 and 3 of this program are kept across submissions (set 0 too with dynamic
// offsets). A view going away as set 2 is made drops every kept set when set 3 is looked
// up: set 2 (and set 0), made in a pool dropped with them, lives only as long as this
// submission, so it is neither kept nor bound again as a kept set.
TEST_F(Sets, ASetMadeBeforeTheKeptSetsDropLivesForItsSubmission) {
  const Stages stages{shaders().vs.get(), shaders().image.get()};
  const nvn::ProgramLayout& layout = nvn::program_layout(stages);
  nvn::replay::RememberedSets r;
  nvn::replay::gather_textures(stages);
  nvn::replay::build_sets(g_build, cb_, stages, layout, 1.0f, &r);
  g_cap.views_go_at = layout.set_layouts[2];
  const u64 dropped = nvn::replay::kept_counts().dropped;
  ASSERT_TRUE(nvn::replay::bind_sets(g_build, cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout));
  nvn::replay::remember_sets(g_build, layout, r);
  g_cap.views_go_at = VK_NULL_HANDLE;
  ASSERT_EQ(nvn::replay::kept_counts().dropped, dropped + 1) << "the kept sets dropped during the bind";
  EXPECT_EQ(nvn::replay::kept_counts().cached, 1u) << "set 3 alone";
  ASSERT_TRUE(r.present >> 2 & 1);
  EXPECT_EQ(r.kept_count, 1u);
  const VkDescriptorSet first = r.sets[2];
  // The next submission makes set 2 anew, remembered or not.
  nvn::replay::sets_begin_submit();
  EXPECT_FALSE(nvn::replay::remembered_sets_usable(layout, r));
  g_cap = {};
  ASSERT_TRUE(draw(stages));
  EXPECT_EQ(nvn::replay::kept_counts().cached, layout.dynamic_ubos ? 3u : 2u);
  ASSERT_EQ(g_cap.binds.size(), 1u);
  ASSERT_EQ(g_cap.binds[0].sets.size(), 4u);
  EXPECT_NE(g_cap.binds[0].sets[2], first);
}

// Run with the cache on, with NX_SET_CACHE=0 and with NX_DRAW_SLOW=e.
using SetsFailure = Sets;

TEST_F(SetsFailure, ACallWhoseSetCannotBeMadeIsDropped) {
  g_cap.fail_at = 2;
  EXPECT_FALSE(draw(main_program()));
  EXPECT_EQ(g_cap.updates, 0u);
  EXPECT_TRUE(g_cap.binds.empty());
  EXPECT_EQ(nvn::replay::set_counts().dropped, 1u);
  // Nothing of the dropped call is found later: the same call makes and writes its sets.
  g_cap = {};
  ASSERT_TRUE(draw(main_program()));
  EXPECT_EQ(nvn::replay::set_counts().reused, 0u);
  EXPECT_EQ(g_cap.updates, 1u);
  std::set<VkDescriptorSet> written;
  for (const Write& w : g_cap.writes) written.insert(w.set);
  EXPECT_EQ(written.size(), 3u);
  EXPECT_EQ(written.count(VK_NULL_HANDLE), 0u);
  ASSERT_EQ(g_cap.binds.size(), 1u);
  for (VkDescriptorSet s : g_cap.binds[0].sets) EXPECT_NE(s, VkDescriptorSet(VK_NULL_HANDLE));
  nvn::replay::sets_log();
  EXPECT_NE(run_log().find("nvn: descriptor sets: 1 draws and dispatches dropped"), std::string::npos);
}

// NX_SET_CACHE=0, and NX_DRAW_SLOW=mehsu.
using SetsUncached = Sets;

TEST_F(SetsUncached, EveryDrawWritesItsSetsAgain) {
  const u32 per_draw = nvn::replay::draw_slow(nvn::replay::kSlowSets) ? 4 : 3;
  for (int i = 0; i < 2; ++i) {
    g_cap = {};
    ASSERT_TRUE(draw(main_program()));
    EXPECT_EQ(g_cap.allocations, per_draw);
    EXPECT_EQ(g_cap.updates, 1u);
    EXPECT_EQ(g_cap.writes.size(), 11u);  // the support buffer once per stage
  }
  EXPECT_EQ(nvn::replay::set_counts().reused, 0u);
}

// NX_DRAW_SLOW=e, mehsu, and mq (a letter outside "mehsu" sets them all).
using SetsSlow = Sets;

TEST_F(SetsSlow, AllFourSetsAreMadeAndBoundTogether) {
  const bool all = plat::env("NX_DRAW_SLOW").value_or("") != "e";
  using namespace nvn::replay;
  EXPECT_TRUE(draw_slow(kSlowSets));
  for (u32 bit : {kSlowMemory, kSlowHandles, kSlowState, kSlowUploads}) EXPECT_EQ(draw_slow(bit), all) << bit;
  ASSERT_TRUE(draw({shaders().runs.get()}));
  ASSERT_EQ(g_cap.binds.size(), 1u);
  EXPECT_EQ(g_cap.binds[0].first, 0u);
  EXPECT_EQ(g_cap.binds[0].sets.size(), 4u);
  EXPECT_EQ(g_cap.allocations, 4u);
  EXPECT_EQ(set_counts().skipped, 0u);
  EXPECT_EQ(set_counts().support_records, all ? 0u : 1u);
}

// A remembered call checks its descriptors against the sets it bound before as they
// are made, and binds those sets again only when every one matched and the sets still
// live; otherwise it binds what the full path binds. Run with dynamic offsets and
// without: a uniform block at other bytes keeps the sets only with them.
using SetsRemembered = Sets;

TEST_F(SetsRemembered, BindsTheSetsAgainOnlyWhileEveryDescriptorMatches) {
  using namespace nvn::replay;
  const Stages stages = main_program();
  const nvn::ProgramLayout& layout = nvn::program_layout(stages);
  const bool dynamic = layout.dynamic_ubos != 0;
  // Bytes that differ at every offset the cases move to (the dedup table would share
  // equal ones, and their descriptors with them).
  const Guest u = guest(0x2000);
  // The call as the draw recorder makes it on the remembered path; `again`: it bound the
  // remembered sets.
  auto remembered_call = [&](RememberedSets& r, const std::function<void()>& between, bool& again) {
    build_sets(g_build, cb_, stages, layout, 1.0f, &r);
    between();
    again = bind_remembered_sets(g_build, cb_, layout, r);
    if (!again) {
      ASSERT_TRUE(bind_sets(g_build, cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout));
      remember_sets(g_build, layout, r);
    }
  };
  struct Case {
    const char* what;
    std::function<void()> change, between;
    bool again;
  } cases[] = {
      {"nothing changed", [] {}, [] {}, true},
      {"a uniform block at other bytes", [&] { g_state.uniform[0][0] = {u.gpu + 0x104, 64}; }, [] {}, dynamic},
      {"the storage buffer at other bytes", [&] { g_state.storage[0][0] = {u.gpu + 0x208, 64}; }, [] {}, false},
      // The images come last: every buffer before them matched.
      {"a texture sampled with another sampler",
       [] {
         g_textures.resolved[0].resolved = true;
         g_textures.resolved[0].sampler.mag_filter = 1;
       },
       [] {}, false},
      {"the kept sets dropped after the check", [] {}, [] { nvn::views_going(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_state = {};
    g_state.uniform[0][0] = {u.gpu, 64};
    g_state.storage[0][0] = {u.gpu + 0x1000, 64};
    gather_textures(stages);
    RememberedSets r;
    bool again = false;
    remembered_call(r, [] {}, again);
    EXPECT_FALSE(again) << "nothing remembered yet";
    const SetCounts before = set_counts();
    remembered_call(r, [] {}, again);
    EXPECT_TRUE(again) << "the same call";
    // Each set bound again counts as reused, under its number.
    const SetCounts after = set_counts();
    for (u32 o = 0; o < 4; ++o)
      EXPECT_EQ(after.reused_by_set[o] - before.reused_by_set[o], r.present >> o & 1) << "set " << o;
    EXPECT_EQ(after.reused - before.reused, u64(__builtin_popcount(r.present)));
    EXPECT_EQ(after.made, before.made);
    c.change();
    g_cap = {};
    remembered_call(r, c.between, again);
    EXPECT_EQ(again, c.again);
    const std::vector<Bind> bound = g_cap.binds;
    // The full path, for the same state: the same sets with the same offsets.
    g_cap = {};
    ASSERT_TRUE(draw(stages, 1.0f, false));
    ASSERT_EQ(bound.size(), g_cap.binds.size());
    for (size_t i = 0; i < bound.size(); ++i) {
      EXPECT_EQ(bound[i].first, g_cap.binds[i].first);
      EXPECT_EQ(bound[i].sets, g_cap.binds[i].sets) << "bind " << i;
      // Blocks at dynamic offsets are copied anew by each call: the same bytes, not the
      // same place.
      ASSERT_EQ(bound[i].offsets.size(), g_cap.binds[i].offsets.size());
      for (size_t k = 0; k < bound[i].offsets.size(); ++k)
        EXPECT_EQ(std::memcmp(nvn::upload_ptr() + bound[i].offsets[k], nvn::upload_ptr() + g_cap.binds[i].offsets[k],
                              256),
                  0)
            << "bind " << i << ", offset " << k;
    }
    EXPECT_EQ(g_cap.updates, 0u) << "the full path found every set it bound";
  }
}

// A remembered call takes its buffer bindings from those kept with its sets while the
// pools and the guest memory map stay as they were, and binds what the full path binds:
// the guest's bytes of now, from the range bound now. A pool changed or guest memory
// unmapped since sends it to the full path's lookups.
TEST_F(SetsRemembered, KeptBufferBindingsReadWhatTheFullPathReads) {
  using namespace nvn::replay;
  const Stages stages{shaders().dyn_both.get()};
  const nvn::ProgramLayout& layout = nvn::program_layout(stages);
  constexpr u64 kMemory = kAliasBase + 0x12000000, kSize = 0x10000;
  memory_init();
  ASSERT_EQ(map_physical_memory(kMemory, kSize), 0u);
  nvn::MemoryPool& pool = pool_at(0x67600000, kMemory, kSize);
  u8* const host = reinterpret_cast<u8*>(kMemory);
  const Guest other = guest(kSize);
  // What the last call bound at each uniform binding: the bytes of its range.
  auto read = [&] {
    std::vector<std::vector<u8>> out;
    for (u32 binding : {1u, 4u}) {
      const VkDescriptorBufferInfo info = bound(layout, 0, binding);
      if (info.buffer) out.emplace_back(ring(info), ring(info) + info.range);
    }
    return out;
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool kept;  // the call takes its bindings from those kept
  } cases[] = {
      {"the guest's bytes written anew", [&] { std::memset(host + 0x200, 0x3c, 64); }, true},
      {"the block bound at another place of the same size",
       [&] { g_state.uniform[0][1] = {pool.gpu + 0x400, 64}; }, true},
      {"the pool's memory changed",
       [&] {
         std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
         pool.memory = reinterpret_cast<u64>(other.host);
       },
       false},
      {"the pool's memory unmapped", [&] { ASSERT_EQ(unmap_physical_memory(kMemory, kSize), 0u); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!pool.memory || pool.memory != kMemory) {
      std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
      pool.memory = kMemory;
    }
    if (nvn::replay::guest_extent(pool.gpu) == 0) {
      ASSERT_EQ(map_physical_memory(kMemory, kSize), 0u);
    }
    for (u64 k = 0; k < kSize; ++k) host[k] = u8((k * 7 + 3) ^ (k >> 8));
    g_state = {};
    g_state.uniform[0][0] = {pool.gpu + 0x100, 64};
    g_state.uniform[0][1] = {pool.gpu + 0x200, 64};
    gather_textures(stages);
    RememberedSets r;
    for (int k = 0; k < 2; ++k) {
      build_sets(g_build, cb_, stages, layout, 1.0f, &r);
      if (!bind_remembered_sets(g_build, cb_, layout, r)) {
        ASSERT_TRUE(bind_sets(g_build, cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout));
        remember_sets(g_build, layout, r);
      }
    }
    c.change();
    // As a new submission's uploads would.
    dedup_reset();
    g_cap = {};
    const u64 kept_before = g_remembered_buffers;
    build_sets(g_build, cb_, stages, layout, 1.0f, &r);
    EXPECT_EQ(g_remembered_buffers - kept_before, c.kept ? 1u : 0u);
    if (!bind_remembered_sets(g_build, cb_, layout, r)) {
      ASSERT_TRUE(bind_sets(g_build, cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout));
      remember_sets(g_build, layout, r);
    }
    const std::vector<Bind> bound = g_cap.binds;
    const std::vector<std::vector<u8>> bytes = read();
    g_cap = {};
    ASSERT_TRUE(draw(stages, 1.0f, false));
    ASSERT_EQ(bound.size(), g_cap.binds.size());
    for (size_t i = 0; i < bound.size(); ++i) EXPECT_EQ(bound[i].sets, g_cap.binds[i].sets) << "bind " << i;
    EXPECT_EQ(bytes, read());
  }
  if (nvn::replay::guest_extent(pool.gpu) != 0) {
    EXPECT_EQ(unmap_physical_memory(kMemory, kSize), 0u);
  }
}

// A remembered call whose buffer list is taken whole checks each binding only for where
// its bytes went, and a support block or driver constants equal to the last call's take
// that call's place: whatever changed between two calls, each binding reads what the
// state of now says, from a place that still holds it.
TEST_F(SetsRemembered, ListedBindingsReadTheStateOfNow) {
  using namespace nvn::replay;
  const Stages stages{shaders().listed.get()};
  const nvn::ProgramLayout& layout = nvn::program_layout(stages);
  ASSERT_TRUE(layout.valid);
  const Guest u = guest(0x1000);
  nvn::GpuImage image;
  // What the shader reads at a binding of set 0 as the last call bound it, and its range.
  auto reads = [&](u32 binding, u64& range) -> const u8* {
    const VkDescriptorBufferInfo info = bound(layout, 0, binding);
    range = info.range;
    return info.buffer ? ring(info) : nullptr;
  };
  auto call = [&](RememberedSets& r) {
    build_sets(g_build, cb_, stages, layout, 1.0f, &r);
    if (!bind_remembered_sets(g_build, cb_, layout, r)) {
      ASSERT_TRUE(bind_sets(g_build, cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout));
      remember_sets(g_build, layout, r);
    }
  };
  // The places the last call's bindings read, overwritten as the upload space would once
  // it starts over.
  auto scribble = [&] {
    for (u32 binding : {0u, 1u, 4u}) {
      u64 range = 0;
      if (u8* p = const_cast<u8*>(reads(binding, range))) std::memset(p, 0xee, range);
    }
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    float width, height, scale;
    u64 storage;
    u64 length;
  } cases[] = {
      {"nothing changed", [] {}, 1280, 720, 1.5f, 0x4440000, 64},
      {"the viewport", [] {
         g_state.viewport_set = true;
         g_state.viewport[2] = 640;
         g_state.viewport[3] = 360;
       }, 640, 360, 1.5f, 0x4440000, 64},
      {"the texture's image at another scale", [&] { image.scale = 2.5f; }, 1280, 720, 2.5f, 0x4440000, 64},
      {"the storage buffers", [] { g_state.storage[0][2] = {0x5550000, 128}; }, 1280, 720, 1.5f, 0x5550000, 64},
      {"the upload space started over", [&] {
         dedup_reset();
         scribble();
       }, 1280, 720, 1.5f, 0x4440000, 64},
      {"the uniform block at another size", [&] { g_state.uniform[0][0] = {u.gpu + 0x200, 200}; }, 1280, 720, 1.5f,
       0x4440000, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_state = {};
    g_state.uniform[0][0] = {u.gpu + 0x100, 64};
    g_state.storage[0][2] = {0x4440000, 64};
    image.scale = 1.5f;
    gather_textures(stages);
    ASSERT_EQ(g_textures.size(), 1u);
    g_textures.resolved[0].texture = 0x7f000000;  // no texture object there: sampled as a placeholder
    g_textures.resolved[0].image = &image;
    RememberedSets r;
    call(r);
    call(r);
    const u64 listed = g_remembered_buffers;
    c.change();
    g_cap = {};
    call(r);
    EXPECT_EQ(g_remembered_buffers, listed + 1) << "the list taken";
    u64 range = 0;
    const u8* support = reads(0, range);
    ASSERT_NE(support, nullptr);
    EXPECT_EQ(f32_at(support, 160), c.width);
    EXPECT_EQ(f32_at(support, 164), c.height);
    EXPECT_EQ(f32_at(support, 192 + 16 * 3), c.scale) << "the vertex texture at binding 2";
    const u8* constants = reads(1, range);
    u64 address = 0;
    std::memcpy(&address, constants + 272 + 16 * 2, 8);
    EXPECT_EQ(address, c.storage);
    const u8* block = reads(4, range);
    EXPECT_EQ(range, std::max<u64>((c.length + 15) & ~15ull, 64));
    const u64 at = c.length == 64 ? 0x100 : 0x200;
    EXPECT_EQ(std::memcmp(block, u.host + at, c.length), 0);
    EXPECT_TRUE(zeros(block + c.length, range - c.length));
  }
}

// NX_DYNAMIC_UBO=1.
using SetsDynamic = Sets;

TEST_F(SetsDynamic, OffsetsFollowTheLayoutsMask) {
  const nvn::ProgramLayout& both = nvn::program_layout({shaders().dyn_both.get()});
  ASSERT_EQ(both.dynamic_ubos, (1u << 1) | (1u << 4));
  const Guest u = guest(0x1000);
  g_state.uniform[0][1] = {u.gpu + 0x100, 64};
  // A call of the stage that writes both takes an offset for binding 1 (past a block
  // that keeps it from the ring's start) ...
  nvn::upload_alloc(256, 256);
  const Stages both_stages{shaders().dyn_both.get()};
  nvn::replay::gather_textures(both_stages);
  nvn::replay::build_sets(g_build, cb_, both_stages, both, 1.0f);
  ASSERT_TRUE(nvn::replay::bind_sets(g_build, cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, both));
  ASSERT_EQ(g_cap.binds.size(), 1u);
  ASSERT_EQ(g_cap.binds[0].offsets.size(), 2u);
  ASSERT_NE(g_cap.binds[0].offsets[0], 0u);
  g_cap = {};
  // ... which the next call does not inherit: only binding 4 is written by this stage,
  // so binding 1 gets offset 0.
  const Stages four{shaders().dyn_four.get()};
  nvn::replay::gather_textures(four);
  nvn::replay::build_sets(g_build, cb_, four, both, 1.0f);
  ASSERT_TRUE(nvn::replay::bind_sets(g_build, cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, both));
  ASSERT_EQ(g_cap.binds.size(), 1u);
  const std::vector<u32>& offsets = g_cap.binds[0].offsets;
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[0], 0u);
  const Write* w = write_of(4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->buffers[0].offset, 0u);
  EXPECT_EQ(w->buffers[0].range, 65536u);
  EXPECT_EQ(std::memcmp(nvn::upload_ptr() + offsets[1], u.host + 0x100, 64), 0);
}

// The same records under two set layouts (binding 4 alone, bindings 1 and 4) are two
// sets: a set is only ever bound with the layout it was made for.
TEST_F(SetsDynamic, SetsOfAnotherLayoutAreNotReused) {
  const Stages four{shaders().dyn_four.get()};
  const nvn::ProgramLayout& own = nvn::program_layout(four);
  const nvn::ProgramLayout& both = nvn::program_layout({shaders().dyn_both.get()});
  ASSERT_NE(own.set_layouts[0], both.set_layouts[0]);
  for (const nvn::ProgramLayout* layout : {&own, &both}) {
    nvn::replay::gather_textures(four);
    nvn::replay::build_sets(g_build, cb_, four, *layout, 1.0f);
    ASSERT_TRUE(nvn::replay::bind_sets(g_build, cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, *layout));
  }
  ASSERT_EQ(g_cap.binds.size(), 2u);
  ASSERT_FALSE(g_cap.binds[0].sets.empty());
  ASSERT_FALSE(g_cap.binds[1].sets.empty());
  EXPECT_NE(g_cap.binds[1].sets[0], g_cap.binds[0].sets[0]);
  EXPECT_EQ(g_cap.allocations, 2u);
}

// Device limits below the ones the buffer rules assume.
VKAPI_ATTR void VKAPI_CALL small_limits(VkPhysicalDevice gpu, VkPhysicalDeviceProperties* props);
PFN_vkGetPhysicalDeviceProperties g_real_props;
void small_limits(VkPhysicalDevice gpu, VkPhysicalDeviceProperties* props) {
  g_real_props(gpu, props);
  props->limits.maxUniformBufferRange = 16384;
  props->limits.maxStorageBufferRange = 1 << 20;
}

class SetsSmallLimits : public Sets {
 protected:
  void SetUp() override {
    Sets::SetUp();
    // Only this entry's process reads the limits, and only after this.
    if (!g_real_props) {
      g_real_props = p_vkGetPhysicalDeviceProperties;
      p_vkGetPhysicalDeviceProperties = small_limits;
    }
  }
};

TEST_F(SetsSmallLimits, RangesStayWithinTheDevicesLimits) {
  const Guest big = guest(4 << 20);
  g_state.uniform[1][0] = {big.gpu, 70000};
  ASSERT_TRUE(draw(main_program()));
  const VkDescriptorBufferInfo uniform = bound(0, 22);
  EXPECT_EQ(uniform.range, 16384u);
  EXPECT_EQ(std::memcmp(ring(uniform), big.host, 16384), 0);
  g_state.storage[5][0] = {big.gpu, 2 << 20};
  ASSERT_TRUE(draw({shaders().written.get()}));
  EXPECT_EQ(bound(0, 0).range, 1u << 20);
  EXPECT_NE(run_log().find("nvn: written storage buffer of 2097152 bytes bound as its first 1048576"),
            std::string::npos);
}

// Textures registered in a texture pool of the replay state, as the guest does.
class SetsTextures : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    pool_ = next_pool += 0x100;
    nvn::make<nvn::DescriptorPool>(pool_);
    g_state.texture_pool = pool_;
  }
  void register_slot(u32 slot, u64 texture) {
    CPU cpu{};
    cpu.x[0] = pool_;
    cpu.x[1] = slot;
    cpu.x[2] = texture;
    nx::hle_lookup("nvnTexturePoolRegisterTexture")(cpu);
  }
  static inline u64 next_pool = 0x7D80000000;
  u64 pool_ = 0;
};

TEST_F(SetsTextures, ArrayElementsReadTheirOwnSlots) {
  const u64 a = texture(4, 4), b = texture(8, 8);
  register_slot(1, a);
  register_slot(2, b);
  g_state.textures[1][0] = 1;
  g_state.textures[1][1] = 0;  // nothing: the placeholder
  g_state.textures[1][2] = 2;
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  VkCommandBuffer cb = begin_cb();
  g_cap = {};
  g_real_update = p_vkUpdateDescriptorSets;
  p_vkUpdateDescriptorSets = watched_update;
  const Stages stages{shaders().elements.get()};
  const nvn::ProgramLayout& layout = nvn::program_layout(stages);
  nvn::replay::sets_begin_submit();
  nvn::replay::gather_textures(stages);
  nvn::replay::build_sets(g_build, cb, stages, layout, 1.0f);
  EXPECT_TRUE(nvn::replay::bind_sets(g_build, cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout));
  p_vkUpdateDescriptorSets = g_real_update;
  const VkImageView placeholder = nvn::dummy_view(cb, shaders().elements->reflection.find(2, 0)->shape);
  end_cb();
  ASSERT_EQ(g_cap.writes.size(), 1u);
  const std::vector<VkDescriptorImageInfo>& e = g_cap.writes[0].images;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_NE(e[0].imageView, placeholder);
  EXPECT_EQ(e[1].imageView, placeholder);
  EXPECT_NE(e[2].imageView, placeholder);
  EXPECT_NE(e[2].imageView, e[0].imageView);
}

// Sets kept across submissions: the texture set of the sampler-array program (its only
// set) drawn in one submission after another, with its capture hooks in place.
class SetsKept : public SetsTextures {
 protected:
  void SetUp() override {
    SetsTextures::SetUp();
    a_ = texture(4, 4);
    b_ = texture(8, 8);
    register_slot(1, a_);
    register_slot(2, b_);
    g_state.textures[1][0] = 1;
    g_state.textures[1][1] = 0;
    g_state.textures[1][2] = 2;
    // Every set kept by an earlier test is dropped.
    nvn::views_going();
    nvn::replay::sets_log();  // zeroes the counts
    g_cap = {};
    g_real_update = p_vkUpdateDescriptorSets;
    g_real_alloc = p_vkAllocateDescriptorSets;
    g_real_destroy_pool = p_vkDestroyDescriptorPool;
    p_vkUpdateDescriptorSets = watched_update;
    p_vkAllocateDescriptorSets = watched_alloc;
    p_vkDestroyDescriptorPool = watched_destroy_pool;
  }
  void TearDown() override {
    p_vkUpdateDescriptorSets = g_real_update;
    p_vkAllocateDescriptorSets = g_real_alloc;
    p_vkDestroyDescriptorPool = g_real_destroy_pool;
    SetsTextures::TearDown();
  }
  // One submission's draw of the program: its sets written and bound in a command
  // buffer that has completed on return. The set it bound, or null.
  VkDescriptorSet draw_in_submission() {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    nvn::replay::sets_begin_submit();
    VkCommandBuffer cb = begin_cb();
    const Stages stages{shaders().elements.get()};
    const nvn::ProgramLayout& layout = nvn::program_layout(stages);
    nvn::replay::gather_textures(stages);
    nvn::replay::build_sets(g_build, cb, stages, layout, 1.0f);
    const bool bound = nvn::replay::bind_sets(g_build, cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout);
    end_cb();
    return bound ? g_build.sets[2] : VK_NULL_HANDLE;
  }
  static VKAPI_ATTR void VKAPI_CALL watched_destroy_pool(VkDevice device, VkDescriptorPool pool,
                                                        const VkAllocationCallbacks* allocator) {
    ++destroyed_pools;
    g_real_destroy_pool(device, pool, allocator);
  }
  static inline PFN_vkDestroyDescriptorPool g_real_destroy_pool = nullptr;
  static inline u32 destroyed_pools = 0;
  u64 a_ = 0, b_ = 0;
};

TEST_F(SetsKept, ASetIsWrittenOnceAndFoundInLaterSubmissions) {
  const VkDescriptorSet first = draw_in_submission();
  ASSERT_NE(first, VkDescriptorSet(VK_NULL_HANDLE));
  EXPECT_EQ(g_cap.allocations, 1u);
  EXPECT_EQ(g_cap.updates, 1u);
  const nvn::replay::KeptCounts before = nvn::replay::kept_counts();
  EXPECT_EQ(before.cached, 1u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(draw_in_submission(), first);
  EXPECT_EQ(g_cap.allocations, 1u) << "found, never made again";
  EXPECT_EQ(g_cap.updates, 1u) << "never written again";
  EXPECT_EQ(nvn::replay::kept_counts().hits, before.hits + 3);
  nvn::replay::sets_log();
  EXPECT_NE(run_log().find("nvn: descriptor sets: 3 reused (3 of them kept sets), 1 made"),
            std::string::npos);
}

// Another texture at a slot makes another set; with the kept pool full it comes from a
// new pool, and the sets of the full one are still found.
TEST_F(SetsKept, AFullPoolStartsANewOne) {
  const VkDescriptorSet first = draw_in_submission();
  ASSERT_NE(first, VkDescriptorSet(VK_NULL_HANDLE));
  const nvn::replay::KeptCounts before = nvn::replay::kept_counts();
  const size_t exhausted = occurrences(run_log(), "descriptor pool exhausted");
  register_slot(2, a_);
  g_cap.fail_at = g_cap.allocations + 1;  // the kept pool is full
  const VkDescriptorSet second = draw_in_submission();
  ASSERT_NE(second, VkDescriptorSet(VK_NULL_HANDLE));
  EXPECT_NE(second, first);
  EXPECT_EQ(nvn::replay::kept_counts().pools_made, before.pools_made + 1);
  EXPECT_EQ(nvn::replay::kept_counts().pools, before.pools + 1);
  register_slot(2, b_);
  const u32 allocations = g_cap.allocations;
  EXPECT_EQ(draw_in_submission(), first);
  EXPECT_EQ(g_cap.allocations, allocations);
  EXPECT_EQ(occurrences(run_log(), "descriptor pool exhausted"), exhausted);
}

// A texture destroyed while a kept set names its view: every kept set is dropped before
// the view goes, none is bound again, and their pools are freed only once the last
// submission that could have bound them has completed.
TEST_F(SetsKept, AViewDestroyedDropsTheSetsNamingItAndTheirPoolWaits) {
  ASSERT_NE(draw_in_submission(), VkDescriptorSet(VK_NULL_HANDLE));
  // The pools of the sets earlier tests kept go once a submission has completed.
  submit({list({})});
  draw_in_submission();
  ASSERT_EQ(nvn::replay::kept_counts().retired, 0u);
  const nvn::replay::KeptCounts before = nvn::replay::kept_counts();
  ASSERT_EQ(before.cached, 1u);
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    drop_texture(b_);
    nvn::free_retired_images(~0ull);
  }
  register_slot(2, a_);
  const u32 allocations = g_cap.allocations;
  const u32 destroyed = destroyed_pools;
  ASSERT_NE(draw_in_submission(), VkDescriptorSet(VK_NULL_HANDLE));
  EXPECT_EQ(g_cap.allocations, allocations + 1) << "made anew, in a new pool";
  nvn::replay::KeptCounts now = nvn::replay::kept_counts();
  EXPECT_EQ(now.dropped, before.dropped + 1);
  EXPECT_EQ(now.cached, 1u);
  if (nvn::async_gpu()) {
    // The pool waits for the submission that was being recorded when its sets went.
    EXPECT_EQ(now.retired, 1u);
    EXPECT_EQ(destroyed_pools, destroyed);
    submit({list({})});
  }
  draw_in_submission();
  now = nvn::replay::kept_counts();
  EXPECT_EQ(now.retired, 0u);
  EXPECT_EQ(now.pools_freed, before.pools_freed + 1);
  EXPECT_EQ(destroyed_pools, destroyed + 1);
}

}  // namespace
}  // namespace nx::test
