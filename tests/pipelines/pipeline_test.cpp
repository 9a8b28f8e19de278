// Graphics pipelines from pipeline keys, drawn into off-screen targets: blending, culling,
// depth, stencil, missing attributes and R11G11B10 blend factors; the cache's sharing,
// failures and the skipped draws of compiling pipelines.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "attribs_vert.h"
#include "colour_frag.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "nvn/resources/nvn_pipeline_stats.h"
#include "tests/pipelines/draw_fixture.h"
#include "tests/pipelines/pl_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using test::Draw;
using test::guest_z;
using test::Vertex;

// NVN values of the state used here.
enum : u32 {
  kTriangles = 4,
  kRgba32f = 46,  // vertex format
  kFactorZero = 1, kFactorOne = 2, kFactorSrcAlpha = 5, kFactorOneMinusSrcAlpha = 6, kFactorOneMinusDstAlpha = 8,
  kEqAdd = 1,
  kCmpLess = 2, kCmpEqual = 3, kCmpAlways = 8,
  kOpKeep = 1, kOpReplace = 3,
  kCullBack = 2,
};

// Whole compiles (not library parts, links or probes) are counted per colour write mask
// of target 0, which the tests give their keys to tell them apart from the optimised
// compiles still running for earlier tests, and on the calling thread. Creations of the
// write mask `g_fail_mask` fail, probes excepted; `g_gate_closed` holds creations other
// than probes until opened. `t_calls` counts every creation call on the calling thread:
// a lookup that makes a new pipeline makes at least one, a hit none.
std::atomic<int> g_by_mask[16];
thread_local int t_creates = 0;
thread_local int t_calls = 0;
std::atomic<int> g_fail_mask{-1};
std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_closed = false;
PFN_vkCreateGraphicsPipelines g_real_create = nullptr;
bool whole_compile(const VkGraphicsPipelineCreateInfo& info) {
  if (info.flags & (VK_PIPELINE_CREATE_LIBRARY_BIT_KHR | VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT))
    return false;
  for (auto* n = static_cast<const VkBaseInStructure*>(info.pNext); n; n = n->pNext)
    if (n->sType == VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR) return false;
  return true;
}
int write_mask(const VkGraphicsPipelineCreateInfo& info) {
  const VkPipelineColorBlendStateCreateInfo* b = info.pColorBlendState;
  return b && b->attachmentCount ? static_cast<int>(b->pAttachments[0].colorWriteMask & 0xf) : -1;
}
VkResult VKAPI_CALL wrapped_create(VkDevice d, VkPipelineCache c, u32 n, const VkGraphicsPipelineCreateInfo* info,
                                   const VkAllocationCallbacks* a, VkPipeline* out) {
  ++t_calls;
  const bool probe = info->flags & VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
  if (!probe) {
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    g_gate_cv.wait(lock, [] { return !g_gate_closed; });
  }
  const int mask = write_mask(*info);
  if (whole_compile(*info)) {
    ++t_creates;
    if (mask >= 0) ++g_by_mask[mask];
  }
  if (!probe && mask >= 0 && mask == g_fail_mask) {
    out[0] = VK_NULL_HANDLE;
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  return g_real_create(d, c, n, info, a, out);
}
void set_gate(bool closed) {
  {
    std::lock_guard<std::mutex> lock(g_gate_mutex);
    g_gate_closed = closed;
  }
  g_gate_cv.notify_all();
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::device_up();
    if (!g_real_create) {
      test::with_workers_parked([] {
        g_real_create = vk::p_vkCreateGraphicsPipelines;
        vk::p_vkCreateGraphicsPipelines = wrapped_create;
      });
    }
    vs_ = test::shader("a000000000000001", k_attribs_vert, sizeof k_attribs_vert);
    fs_ = test::shader("a000000000000002", k_colour_frag, sizeof k_colour_frag);
  }
  const ProgramLayout& layout() { return program_layout({vs_.get(), fs_.get()}); }
  // An opaque, unblended, uncull draw of both attributes into one RGBA8 target.
  PipelineKey key(bool depth = false) {
    PipelineKey k{};
    k.vs = vs_.get();
    k.fs = fs_.get();
    k.topology = kTriangles;
    k.attribs[0] = {kRgba32f, 0, 0};
    k.attribs[1] = {kRgba32f, 16, 0};
    k.attrib_count = 2;
    k.streams[0] = {32, 0};
    k.stream_count = 1;
    for (auto& b : k.blend) b = {0, kFactorOne, kFactorZero, kFactorOne, kFactorZero, kEqAdd, kEqAdd};
    k.channel_mask[0] = 0xf;
    k.depth_stencil.depth_func = kCmpAlways;
    DepthStencilInfo& ds = k.depth_stencil;
    ds.stencil_func_front = ds.stencil_func_back = kCmpAlways;
    ds.fail_front = ds.fail_back = kOpKeep;
    ds.depth_fail_front = ds.depth_fail_back = kOpKeep;
    ds.pass_front = ds.pass_back = kOpKeep;
    k.polygon.polygon_mode = 2;
    k.color_formats[0] = VK_FORMAT_R8G8B8A8_UNORM;
    k.color_count = 1;
    k.depth_format = depth ? VK_FORMAT_D32_SFLOAT_S8_UINT : 0;
    return k;
  }
  VkPipeline pipeline(const PipelineKey& k) { return graphics_pipeline(k, layout(), false); }
  // A draw with the key's pipeline and its dynamic culling, depth and stencil state.
  Draw drawn(const PipelineKey& k, std::vector<Vertex> vertices, u32 stencil = 0) {
    return {pipeline(k), std::move(vertices), stencil, raster_depth_state(k)};
  }

  std::lock_guard<std::recursive_mutex> lock_{gpu_lock()};
  std::unique_ptr<ShaderInfo> vs_, fs_;
};

// A triangle covering the whole 16 x 16 target (clockwise in framebuffer coordinates).
std::vector<Vertex> full(std::array<float, 4> c, float z = 0.5f) {
  return {{{-1, -1, z, 1}, {c[0], c[1], c[2], c[3]}},
          {{3, -1, z, 1}, {c[0], c[1], c[2], c[3]}},
          {{-1, 3, z, 1}, {c[0], c[1], c[2], c[3]}}};
}
// The left half only (x below 8).
std::vector<Vertex> left(std::array<float, 4> c, float z = 0.5f) {
  return {{{-1, -1, z, 1}, {c[0], c[1], c[2], c[3]}}, {{0, -1, z, 1}, {c[0], c[1], c[2], c[3]}},
          {{-1, 3, z, 1}, {c[0], c[1], c[2], c[3]}},  {{0, -1, z, 1}, {c[0], c[1], c[2], c[3]}},
          {{0, 3, z, 1}, {c[0], c[1], c[2], c[3]}},   {{-1, 3, z, 1}, {c[0], c[1], c[2], c[3]}}};
}

void expect_pixel(const test::Target& t, u32 x, u32 y, std::array<int, 4> want, const char* what) {
  const auto got = t.pixel(x, y);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(got[i], want[i], 2) << what << " at " << x << "," << y << " channel " << i;
}

using Pipelines = PipelineTest;

TEST_F(Pipelines, BlendingCullAndFrontFace) {
  test::Target target(false);
  PipelineKey blend = key();
  blend.color.blend_enable[0] = 1;
  blend.blend[0] = {0, kFactorSrcAlpha, kFactorOneMinusSrcAlpha, kFactorOne, kFactorZero, kEqAdd, kEqAdd};
  target.draw({0, 0, 1, 1}, 1, {drawn(blend, full({1, 0, 0, 0.5f}))});
  expect_pixel(target, 5, 5, {128, 0, 128, 128}, "half red over blue");

  // The triangle is clockwise: with back faces culled it stays when clockwise is front.
  PipelineKey cw = key();
  cw.polygon.cull_face = kCullBack;
  PipelineKey ccw = cw;
  ccw.polygon.front_face = 1;
  target.draw({0, 0, 0, 1}, 1, {drawn(cw, full({0, 1, 0, 1}))});
  expect_pixel(target, 5, 5, {0, 255, 0, 255}, "front face drawn");
  target.draw({0, 0, 0, 1}, 1, {drawn(ccw, full({0, 1, 0, 1}))});
  expect_pixel(target, 5, 5, {0, 0, 0, 255}, "back face culled");
}

TEST_F(Pipelines, DepthAndStencil) {
  test::Target target(true);
  struct Case {
    const char* what;
    u32 func;
    u8 write;
    float z;
    bool drawn;
  };
  const Case cases[] = {
      {"less, nearer", kCmpLess, 1, 0.25f, true},
      {"less, farther", kCmpLess, 1, 0.75f, false},
      {"equal with writes stays equal", kCmpEqual, 1, 0.25f, false},
      {"equal without writes passes as less-or-equal", kCmpEqual, 0, 0.25f, true},
      {"equal without writes, farther", kCmpEqual, 0, 0.75f, false},
  };
  for (const Case& c : cases) {
    PipelineKey k = key(true);
    k.depth_stencil.depth_test = 1;
    k.depth_stencil.depth_write = c.write;
    k.depth_stencil.depth_func = c.func;
    target.draw({0, 0, 0, 1}, 0.5f, {drawn(k, full({1, 1, 1, 1}, guest_z(c.z)))});
    expect_pixel(target, 5, 5, c.drawn ? std::array<int, 4>{255, 255, 255, 255} : std::array<int, 4>{0, 0, 0, 255},
                 c.what);
  }
  // Depth state without a depth target is off.
  PipelineKey no_depth = key(false);
  no_depth.depth_stencil.depth_test = 1;
  no_depth.depth_stencil.depth_func = kCmpLess;
  test::Target plain(false);
  plain.draw({0, 0, 0, 1}, 1, {drawn(no_depth, full({1, 1, 1, 1}))});
  expect_pixel(plain, 5, 5, {255, 255, 255, 255}, "no depth target");

  // Stencil: the left half writes 1, then a full draw passes only where it equals 1.
  PipelineKey mark = key(true);
  mark.depth_stencil.stencil_test = 1;
  mark.channel_mask[0] = 0;
  mark.depth_stencil.pass_front = mark.depth_stencil.pass_back = kOpReplace;
  PipelineKey test_eq = key(true);
  test_eq.depth_stencil.stencil_test = 1;
  test_eq.depth_stencil.stencil_func_front = test_eq.depth_stencil.stencil_func_back = kCmpEqual;
  Draw first = drawn(mark, left({1, 0, 0, 1}), 1);
  Draw second = drawn(test_eq, full({0, 0, 1, 1}), 1);
  target.draw({0, 0, 0, 1}, 0.5f, {first, second});
  expect_pixel(target, 3, 8, {0, 0, 255, 255}, "stencil 1");
  expect_pixel(target, 12, 8, {0, 0, 0, 255}, "stencil 0");
}

TEST_F(Pipelines, MissingAttributesReadZeroAndR11G11B10BlendFactors) {
  test::Target target(false);
  PipelineKey one = key();
  one.attrib_count = 1;  // the colour input has no attribute
  target.draw({1, 1, 1, 1}, 1, {drawn(one, full({1, 1, 1, 1}))});
  expect_pixel(target, 5, 5, {0, 0, 0, 0}, "zero stream");

  // Source factor ONE_MINUS_DST_ALPHA over alpha 0: one on a real target, zero on an
  // emulated R11G11B10 target (whose alpha reads as one).
  PipelineKey k = key();
  k.color.blend_enable[0] = 1;
  k.blend[0] = {0, kFactorOneMinusDstAlpha, kFactorZero, kFactorOne, kFactorZero, kEqAdd, kEqAdd};
  target.draw({0, 0, 0, 0}, 1, {drawn(k, full({0, 1, 0, 1}))});
  expect_pixel(target, 5, 5, {0, 255, 0, 255}, "real target");
  k.ufloat_mask = 1;
  target.draw({0, 0, 0, 0}, 1, {drawn(k, full({0, 1, 0, 1}))});
  expect_pixel(target, 5, 5, {0, 0, 0, 255}, "emulated R11G11B10");
}

TEST_F(Pipelines, SharingAndFailures) {
  PipelineKey k = key();
  VkPipeline a = pipeline(k);
  ASSERT_NE(a, VK_NULL_HANDLE);
  // Other records with the same shader keys share it.
  auto vs2 = test::shader("a000000000000001", k_attribs_vert, sizeof k_attribs_vert);
  auto fs2 = test::shader("a000000000000002", k_colour_frag, sizeof k_colour_frag);
  PipelineKey same = k;
  same.vs = vs2.get();
  same.fs = fs2.get();
  const int before = t_creates;
  // A linked pipeline may give way to its optimised one at any call.
  const VkPipeline shared = pipeline(same);
  EXPECT_TRUE(shared == a || shared == pipeline(k));
  EXPECT_EQ(t_creates, before);
  // Alpha test and logic op make keys of their own.
  PipelineKey alpha = k;
  alpha.color.alpha_test = 3;
  PipelineKey logic = k;
  logic.color.logic_op = 4;
  EXPECT_NE(pipeline(alpha), a);
  EXPECT_NE(pipeline(logic), a);
  EXPECT_NE(pipeline(logic), pipeline(alpha));

  // Unusable keys: silently null.
  auto short_fs = test::shader("a00000000000002", k_colour_frag, sizeof k_colour_frag);
  PipelineKey bad = k;
  bad.fs = short_fs.get();
  EXPECT_EQ(pipeline(bad), VK_NULL_HANDLE);
  bad.fs = nullptr;
  bad.vs = nullptr;
  EXPECT_EQ(pipeline(bad), VK_NULL_HANDLE);

  // A failed creation is remembered: null every time, logged once.
  PipelineKey failing = k;
  failing.channel_mask[0] = 7;
  g_fail_mask = 7;
  EXPECT_EQ(pipeline(failing), VK_NULL_HANDLE);
  EXPECT_EQ(pipeline(failing), VK_NULL_HANDLE);
  EXPECT_EQ(graphics_pipeline(failing, layout(), true), VK_NULL_HANDLE);
  g_fail_mask = -1;
  EXPECT_EQ(g_by_mask[7], 1);
  EXPECT_EQ(test::count_of(test::run_log(), "pipeline for a000000000000001 + a000000000000002 failed"), 1);

  // A layout the device cannot have gets no pipeline.
  ProgramLayout invalid;
  EXPECT_EQ(graphics_pipeline(k, invalid, false), VK_NULL_HANDLE);
}

TEST_F(Pipelines, KeysTakenInTurnEachKeepTheirOwnPipeline) {
  vs_ = test::shader("a000000000000041", k_attribs_vert, sizeof k_attribs_vert);
  fs_ = test::shader("a000000000000042", k_colour_frag, sizeof k_colour_frag);
  // More keys than the lookup remembers as recent, so turns both find and miss there.
  // Write masks the other tests count (3, 5, 7, 14) are left out.
  std::vector<PipelineKey> keys;
  for (u8 mask : {1, 2, 4, 6, 8, 9, 10, 11, 12, 13}) {
    PipelineKey k = key();
    k.channel_mask[0] = mask;
    keys.push_back(k);
  }
  for (const PipelineKey& k : keys) ASSERT_NE(pipeline(k), VK_NULL_HANDLE);
  const int before = t_creates;
  const size_t orders[][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                               {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                               {0, 1, 2, 0, 1, 2, 8, 9, 8, 9},
                               {3, 3, 4, 3, 5, 3, 6, 3, 7, 3}};
  for (const auto& order : orders) {
    std::vector<VkPipeline> got(keys.size(), VK_NULL_HANDLE);
    for (size_t i : order) {
      const VkPipeline p = pipeline(keys[i]);
      ASSERT_NE(p, VK_NULL_HANDLE);
      // A linked pipeline may give way to its optimised one, never to another key's.
      for (size_t j = 0; j < keys.size(); ++j)
        if (j != i) EXPECT_NE(p, got[j]) << "key " << i << " got the pipeline of key " << j;
      got[i] = p;
    }
  }
  EXPECT_EQ(t_creates, before);
}

TEST_F(Pipelines, ARepeatedKeyIsAnsweredOnlyWhileItsShadersStayTheSame) {
  // The fragment shader lives in storage of the test's own, so that a freed shader's
  // address can come back as another shader's.
  alignas(ShaderInfo) unsigned char storage[sizeof(ShaderInfo)];
  auto place = [&](const char* id) {
    auto made = test::shader(id, k_colour_frag, sizeof k_colour_frag);
    auto* s = new (storage) ShaderInfo;
    s->key = made->key;
    s->stage = made->stage;
    s->spirv = made->spirv;
    s->reflection = made->reflection;
    return s;
  };
  vs_ = test::shader("a000000000000061", k_attribs_vert, sizeof k_attribs_vert);
  ShaderInfo* fs = place("a000000000000062");
  PipelineKey k = key();
  k.fs = fs;
  auto lookup = [&] { return graphics_pipeline(k, program_layout({vs_.get(), fs}), false); };
  ASSERT_NE(lookup(), VK_NULL_HANDLE);
  int calls = t_calls;
  EXPECT_NE(lookup(), VK_NULL_HANDLE);
  EXPECT_EQ(t_calls, calls);

  // The shader declared again (an integer texture found): a pipeline of its own.
  fs->int_texture_generation.fetch_add(1);
  EXPECT_NE(lookup(), VK_NULL_HANDLE);
  EXPECT_GT(t_calls, calls);
  calls = t_calls;
  EXPECT_NE(lookup(), VK_NULL_HANDLE);
  EXPECT_EQ(t_calls, calls);

  // A key that differs only in its last bytes is another key.
  PipelineKey last = k;
  last.x_offset = 0.5f;
  EXPECT_NE(graphics_pipeline(last, program_layout({vs_.get(), fs}), false), VK_NULL_HANDLE);
  EXPECT_GT(t_calls, calls);
  calls = t_calls;

  // Another shader at the freed one's address: the same key bytes, another pipeline.
  std::destroy_at(fs);
  fs = place("a000000000000063");
  EXPECT_NE(lookup(), VK_NULL_HANDLE);
  EXPECT_GT(t_calls, calls);
  calls = t_calls;
  EXPECT_NE(lookup(), VK_NULL_HANDLE);
  EXPECT_EQ(t_calls, calls);
  std::destroy_at(fs);
}

TEST_F(Pipelines, SkippedDrawsGetNullUntilTheirCompileIsDone) {
  // Shaders of their own: with libraries, parts not yet made are what defers a draw.
  vs_ = test::shader("a000000000000011", k_attribs_vert, sizeof k_attribs_vert);
  fs_ = test::shader("a000000000000012", k_colour_frag, sizeof k_colour_frag);
  PipelineKey k = key();
  k.channel_mask[0] = 3;
  const u64 skipped = g_pipelines_skipped;
  const u64 created = pipelines_created();
  set_gate(true);
  if (async_pipelines()) {
    EXPECT_EQ(graphics_pipeline(k, layout(), true), VK_NULL_HANDLE);
    EXPECT_EQ(graphics_pipeline(k, layout(), true), VK_NULL_HANDLE);
    EXPECT_EQ(g_pipelines_skipped, skipped + 2);
    EXPECT_EQ(pipelines_created(), created);
  }
  set_gate(false);
  VkPipeline p = VK_NULL_HANDLE;
  if (async_pipelines()) {
    // Wait for the job's finish, seen through the skippable path.
    while ((p = graphics_pipeline(k, layout(), true)) == VK_NULL_HANDLE) std::this_thread::yield();
  } else {
    p = graphics_pipeline(k, layout(), true);
    EXPECT_EQ(g_pipelines_skipped, skipped);
  }
  ASSERT_NE(p, VK_NULL_HANDLE);
  EXPECT_EQ(pipelines_created(), created + 1);
  EXPECT_EQ(g_by_mask[3], 1);
  EXPECT_EQ(graphics_pipeline(k, layout(), true), p);

  // A draw that cannot be skipped waits for the queued compile instead of compiling again.
  vs_ = test::shader("a000000000000021", k_attribs_vert, sizeof k_attribs_vert);
  fs_ = test::shader("a000000000000022", k_colour_frag, sizeof k_colour_frag);
  PipelineKey w = key();
  w.channel_mask[0] = 5;
  VkPipeline first = graphics_pipeline(w, layout(), true);
  VkPipeline waited = graphics_pipeline(w, layout(), false);
  EXPECT_NE(waited, VK_NULL_HANDLE);
  if (async_pipelines()) {
    EXPECT_EQ(first, VK_NULL_HANDLE);
  }
  EXPECT_EQ(g_by_mask[5], 1);
}

// NX_UW_MAP_PROXY_TEST=1: the map's composite shader draws opaque magenta.
using MapProxy = PipelineTest;

TEST_F(MapProxy, TheCompositeShaderDrawsMagenta) {
  fs_ = test::shader("9c41e07d2b5a36f8", k_colour_frag, sizeof k_colour_frag);
  test::Target target(false);
  target.draw({0, 0, 0, 1}, 1, {drawn(key(), full({0, 1, 0, 1}))});
  expect_pixel(target, 5, 5, {255, 0, 255, 255}, "replaced");
  EXPECT_EQ(test::count_of(test::run_log(), "map proxy test: displaying composite geometry in magenta"), 1);
  // Other fragment shaders keep their own code.
  fs_ = test::shader("9c41e07d2b5a36f9", k_colour_frag, sizeof k_colour_frag);
  target.draw({0, 0, 0, 1}, 1, {drawn(key(), full({0, 1, 0, 1}))});
  expect_pixel(target, 5, 5, {0, 255, 0, 255}, "kept");
}

}  // namespace
}  // namespace nx::nvn
