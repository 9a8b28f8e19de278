// The shader catalog warm-up: catalogs written here, with stages compiled from GLSL,
// are read, checked, built once per GPU and driver and skipped through their marker.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_shader_prepare.h"
#include "platform/os/plat.h"
#include "runtime/types.h"
#include "tests/support/vk_validation.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

namespace fs = std::filesystem;

struct Stage {
  u64 key;  // written byte 0 first: the key text is its bytes in that order
  u8 kind;
  u32 shared_memory = 0;
  u32 group[3] = {8, 1, 1};
};

// Builds the catalog as the tests feed it. The layout is an 8-byte magic, then the program count
// and stage count as 32-bit values in host byte order, then one 30-byte record per stage, then
// each program as a 32-bit length followed by that many stage indices. For example, the header is
// 16 bytes and four stages end at byte 136.
std::string catalog_bytes(const std::vector<Stage>& stages, const std::vector<std::vector<u32>>& programs) {
  std::string out = "QARSHD01";
  auto u32le = [&](u32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  u32le(u32(programs.size()));
  u32le(u32(stages.size()));
  for (const Stage& s : stages) {
    out.append(reinterpret_cast<const char*>(&s.key), 8);
    out += char(s.kind);
    // These five zero bytes sit between the kind byte (offset 8) and the shared-memory field
    // (offset 14), so a stage record has key 0–7, kind 8, padding 9–13, shared memory 14–17 and
    // group 18–29.
    out.append(5, '\0');
    u32le(s.shared_memory);
    for (u32 g : s.group) u32le(g);
  }
  for (const auto& p : programs) {
    u32le(u32(p.size()));
    for (u32 i : p) u32le(i);
  }
  return out;
}

// Writes two lowercase hex digits per byte, in memory order, into 16 characters. Each snprintf
// call of size 3 writes two digits plus a terminator, and the last call's terminator lands at
// text[16].
std::string key_text(u64 key) {
  char text[17];
  const u8* b = reinterpret_cast<const u8*>(&key);
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", b[i]);
  return text;
}

std::string root() { return plat::data_root(); }

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Copies the SPIR-V built from the named GLSL file into <data root>/spirv/, naming the copy after
// the key's text, so a catalog stage with that key has code to load.
void place_stage(u64 key, const char* glsl_name) {
  fs::create_directories(root() + "/spirv");
  fs::copy_file(std::string(NX_CATALOG_SPIRV) + "/" + glsl_name + ".spv", root() + "/spirv/" + key_text(key) + ".spv",
                fs::copy_options::overwrite_existing);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping occurrences are counted too.
  // The tests compare these counts before and after a prepare, because the run log grows across
  // tests.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Lists the files in the data root whose names start with "shader_prepare_". An rfind at position
// 0 acts as a prefix test.
std::vector<fs::path> markers() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(root()))
    if (e.path().filename().string().rfind("shader_prepare_", 0) == 0) out.push_back(e.path());
  return out;
}

// What the graphics pipelines were made with.
struct Made {
  std::vector<VkVertexInputAttributeDescription> attributes;
  u32 stride = 0;
  std::vector<VkFormat> colors;
};
// These four globals persist across tests. g_graphics gets one entry per graphics create-info, and
// g_compute counts compute pipelines requested, not calls made.
std::vector<Made> g_graphics;
u64 g_compute = 0;
PFN_vkCreateGraphicsPipelines g_real_graphics = nullptr;
PFN_vkCreateComputePipelines g_real_compute = nullptr;

// Records what each requested graphics pipeline was built with, then forwards the call unchanged,
// so the driver's results reach the caller as usual.
VKAPI_ATTR VkResult VKAPI_CALL watched_graphics(VkDevice d, VkPipelineCache c, uint32_t n,
                                                const VkGraphicsPipelineCreateInfo* infos,
                                                const VkAllocationCallbacks* a, VkPipeline* out) {
  static std::mutex lock;
  {
    std::lock_guard<std::mutex> hold(lock);
    for (u32 i = 0; i < n; ++i) {
      Made m;
      // Library parts may leave the vertex input out.
      if (const VkPipelineVertexInputStateCreateInfo* v = infos[i].pVertexInputState) {
        m.attributes.assign(v->pVertexAttributeDescriptions,
                            v->pVertexAttributeDescriptions + v->vertexAttributeDescriptionCount);
        // Only the first vertex binding's stride is kept.
        if (v->vertexBindingDescriptionCount) m.stride = v->pVertexBindingDescriptions[0].stride;
      }
      // Walks the pNext chain looking for dynamic-rendering info, which carries the colour
      // attachment formats.
      for (auto* p = static_cast<const VkBaseInStructure*>(infos[i].pNext); p; p = p->pNext)
        if (p->sType == VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO) {
          auto* r = reinterpret_cast<const VkPipelineRenderingCreateInfo*>(p);
          if (r->pColorAttachmentFormats)
            m.colors.assign(r->pColorAttachmentFormats, r->pColorAttachmentFormats + r->colorAttachmentCount);
        }
      g_graphics.push_back(m);
    }
  }
  return g_real_graphics(d, c, n, infos, a, out);
}

VKAPI_ATTR VkResult VKAPI_CALL watched_compute(VkDevice d, VkPipelineCache c, uint32_t n,
                                               const VkComputePipelineCreateInfo* infos,
                                               const VkAllocationCallbacks* a, VkPipeline* out) {
  // Adds n rather than 1, because one call can create several pipelines.
  __atomic_add_fetch(&g_compute, n, __ATOMIC_RELAXED);
  return g_real_compute(d, c, n, infos, a, out);
}

class Catalog : public ::testing::Test {
 protected:
  // Initialises the device, then installs the two wrappers. The null check makes this happen only
  // once per process, so a later test never wraps the wrappers and the saved originals stay the
  // driver's functions.
  void SetUp() override {
    ASSERT_TRUE(init()) << test::run_log();
    if (!g_real_graphics) {
      g_real_graphics = vk::p_vkCreateGraphicsPipelines;
      g_real_compute = vk::p_vkCreateComputePipelines;
      vk::p_vkCreateGraphicsPipelines = watched_graphics;
      vk::p_vkCreateComputePipelines = watched_compute;
    }
    // Markers left by an earlier test would make prepare skip its work, so every test starts
    // without any.
    for (const fs::path& m : markers()) fs::remove(m);
    place_stage(kVertex, "catalog.vert");
    place_stage(kFragment, "catalog.frag");
    place_stage(kCompute, "catalog.comp");
    // This key gets fragment code although stages() declares it kind 1, the same kind as kVertex.
    place_stage(kMislabelled, "catalog.frag");
  }
  void TearDown() override { EXPECT_EQ(test::validation_errors(), ""); }
  void prepare() { prepare_shader_catalog(); }
  // As a member, the lock is taken when the fixture is constructed, before SetUp, and held until
  // after TearDown, so the whole test runs under gpu_lock.
  std::lock_guard<std::recursive_mutex> lock{gpu_lock()};

  static constexpr u64 kVertex = 0x0123456789ABCDEFull, kFragment = 0x1111111111111111ull,
                       kCompute = 0x2222222222222222ull, kMislabelled = 0x3333333333333333ull;
  std::vector<Stage> stages() {
    return {{kVertex, 1}, {kFragment, 2}, {kCompute, 3, 256, {8, 0, 0}}, {kMislabelled, 1}};
  }
};

TEST_F(Catalog, ProgramsCompileOnceAndAgainAfterTheCatalogChanges) {
  // Five programs are built from four stages. {0,1} appears twice; the marker's attempted=4 shows
  // the repeat is not attempted again. {0,1} yields the one graphics pipeline and {2} the one
  // compute pipeline, which leaves {1} and {3} as the two failures.
  std::string bytes = catalog_bytes(stages(), {{0, 1}, {2}, {0, 1}, {1}, {3}});
  write_file(root() + "/shader_programs.bin", bytes);
  g_graphics.clear();
  // g_compute is global and may already count earlier tests, so only the increase is checked.
  const u64 compute_before = g_compute;
  prepare();
  std::string log = test::run_log();
  EXPECT_NE(log.find("nvn/vk: preparing 5 shader programs before the first frame"), std::string::npos);
  EXPECT_NE(log.find("nvn/vk: startup shader preparation finished: 2/5 programs compiled, 2 failed, in "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("nvn/vk: precompile shader 3333333333333333 rejected by reflection"), std::string::npos);
  EXPECT_EQ(g_compute, compute_before + 1);

  // One graphics pipeline: vec3, int and a mat4 (four columns) packed in order.
  ASSERT_EQ(g_graphics.size(), 1u);
  const Made& m = g_graphics[0];
  // The offsets follow from packing in order: a vec3 takes 12 bytes at 0, an int 4 bytes at 12,
  // and the mat4 four 16-byte columns at 16, 32, 48 and 64. That ends at 80, the stride checked
  // below.
  const VkVertexInputAttributeDescription want[] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},     {1, 0, VK_FORMAT_R32_SINT, 12},
      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}, {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
      {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 48}, {5, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 64}};
  ASSERT_EQ(m.attributes.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.attributes[i].location, want[i].location);
    EXPECT_EQ(m.attributes[i].format, want[i].format);
    EXPECT_EQ(m.attributes[i].offset, want[i].offset);
  }
  EXPECT_EQ(m.stride, 80u);
  EXPECT_EQ(m.colors, (std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SINT}));

  // The marker names this GPU, driver and catalog, and records what was done.
  auto found = markers();
  // The name must match the prefix followed by four hex fields, of at least 4, 4 and 8 digits and
  // exactly 16, then ".done". This test also expects no "gpl_" in it.
  ASSERT_EQ(found.size(), 1u);
  const std::string name = found[0].filename().string();
  EXPECT_EQ(name.find("gpl_"), std::string::npos);
  EXPECT_TRUE(std::regex_match(name, std::regex("shader_prepare_[0-9a-f]{4,}_[0-9a-f]{4,}_[0-9a-f]{8,}_[0-9a-f]{16}\\.done")))
      << name;
  std::ifstream in(found[0]);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nattempted=4\ncompiled=2\n"), std::string::npos) << text;

  // The second start finds the marker and does nothing.
  prepare();
  // The count of the "preparing" line stays 1, and no new graphics pipeline appears, so the second
  // prepare did no work.
  EXPECT_EQ(count_of(test::run_log(), "shader programs before the first frame"), 1u);
  EXPECT_EQ(g_graphics.size(), 1u);

  // One byte changed, even one never read, is another catalog.
  bytes[16 + 9] ^= 1;
  // Byte 16 + 9 is the first padding byte of the first stage record. Flipping it still yields a
  // new marker and a rebuild, and the old marker stays, giving two.
  write_file(root() + "/shader_programs.bin", bytes);
  prepare();
  EXPECT_EQ(count_of(test::run_log(), "shader programs before the first frame"), 2u);
  EXPECT_EQ(g_graphics.size(), 2u);
  EXPECT_EQ(markers().size(), 2u);
}

// The only program is {1}, which fails. With nothing compiled no marker is written, so the next
// prepare tries again.
TEST_F(Catalog, NoMarkerWhenNothingCompiled) {
  write_file(root() + "/shader_programs.bin", catalog_bytes(stages(), {{1}}));
  prepare();
  EXPECT_NE(test::run_log().find("finished: 0/1 programs compiled, 1 failed"), std::string::npos);
  EXPECT_TRUE(markers().empty());
  const size_t before = count_of(test::run_log(), "preparing 1 shader programs");
  prepare();
  EXPECT_EQ(count_of(test::run_log(), "preparing 1 shader programs"), before + 1) << "tried again";
}

// Each malformed or missing catalog must add exactly one "no usable catalog" log line, and must
// not cause any other failure in the test.
TEST_F(Catalog, UnusableCatalogsOnlyTurnTheWarmUpOff) {
  const std::string unusable = "nvn/vk: no usable shader program catalog; first-use pipeline compilation remains enabled";
  const std::string good = catalog_bytes(stages(), {{0, 1}});
  auto with_stage = [&](u8 kind, u32 shared) {
    std::vector<Stage> s = stages();
    s[1].kind = kind;
    s[1].shared_memory = shared;
    return catalog_bytes(s, {{0, 1}});
  };
  std::string huge_count = good, bad_magic = good, short_program = good;
  const u32 too_many = 100001;
  // Offset 8 is the program count. 100001 is set there while the bytes still hold only one
  // program.
  std::memcpy(&huge_count[8], &too_many, 4);
  bad_magic[7] = '2';
  // Dropping two bytes leaves the last program's final index incomplete.
  short_program.resize(short_program.size() - 2);
  struct Case {
    const char* name;
    std::string bytes;
    bool missing = false;
  };
  // The last case keeps the 16-byte header and three of the four 30-byte stage records, 106 bytes
  // in all.
  const Case cases[] = {
      {"missing file", "", true},
      {"shorter than the header", "QARSHD01", false},
      {"one byte of trailing garbage", good + "x"},
      {"program of nine stages", catalog_bytes(stages(), {{0, 1, 0, 1, 0, 1, 0, 1, 0}})},
      {"program of no stage", catalog_bytes(stages(), {{}})},
      {"index equal to the stage count", catalog_bytes(stages(), {{0, 4}})},
      {"stage kind 0", with_stage(0, 0)},
      {"stage kind 4", with_stage(4, 0)},
      {"shared memory one above the limit", with_stage(2, 0x4000001)},
      {"program count too large", huge_count},
      {"magic differs", bad_magic},
      {"program record runs past the end", short_program},
      {"no programs", catalog_bytes(stages(), {})},
      {"no stages", catalog_bytes({}, {{}})},
      {"stage records past the end", catalog_bytes(stages(), {{0}}).substr(0, 16 + 30 * 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root() + "/shader_programs.bin";
    fs::remove(path);
    if (!c.missing) write_file(path, c.bytes);
    const size_t before = count_of(test::run_log(), unusable);
    prepare();
    EXPECT_EQ(count_of(test::run_log(), unusable), before + 1);
  }
  // Exactly 64 MiB of shared memory is accepted.
  write_file(root() + "/shader_programs.bin", with_stage(2, 0x4000000));
  // 0x4000000 is 64 MiB, the largest shared-memory size the catalog accepts. One byte more was
  // rejected above.
  const size_t before = count_of(test::run_log(), unusable);
  prepare();
  EXPECT_EQ(count_of(test::run_log(), unusable), before);
}

// With graphics pipeline libraries (the device's default here) graphics programs are
// built as library parts, and the marker says so.
using CatalogLibraries = Catalog;

// The test requires graphics pipeline libraries. The library parts go through
// vkCreateGraphicsPipelines, so g_graphics fills, and the marker name gains the "gpl_" prefix.
TEST_F(CatalogLibraries, GraphicsProgramsBuildTheirLibraries) {
  ASSERT_TRUE(vk_gpl());
  write_file(root() + "/shader_programs.bin", catalog_bytes(stages(), {{0, 1}, {2}}));
  g_graphics.clear();
  prepare();
  EXPECT_NE(test::run_log().find("finished: 2/2 programs compiled, 0 failed"), std::string::npos) << test::run_log();
  EXPECT_FALSE(g_graphics.empty()) << "the library parts are graphics pipelines";
  auto found = markers();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].filename().string().rfind("shader_prepare_gpl_", 0), 0u) << found[0];
}

// This test runs without the fixture, so no marker is cleared and no stage file is placed. Not
// even the unusable-catalog line may appear for the garbage file.
TEST(CatalogOff, ZeroTurnsTheWarmUpOff) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  ASSERT_TRUE(init()) << test::run_log();
  write_file(root() + "/shader_programs.bin", "not a catalog");
  prepare_shader_catalog();
  EXPECT_EQ(test::run_log().find("shader program"), std::string::npos);
}

}  // namespace
}  // namespace nx::nvn
