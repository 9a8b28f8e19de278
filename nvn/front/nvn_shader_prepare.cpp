// The start-up shader catalog warm-up: every program of "shader_programs.bin" is built
// once per GPU, driver and catalog so that the driver's pipeline cache holds its code.
#include "nvn/front/nvn_shader_prepare.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/uw_shader_patch.h"
#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_ui_frame.h"
#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "nvn/resources/nvn_pipeline_module.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "nvn/resources/spirv_passes.h"
#include "nvn/resources/spirv_reflect.h"
#include "platform/os/file_read.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"
#include "vk/vk_plain_states.h"

namespace nx::nvn {
namespace {

using namespace nx::vk;
using ull = unsigned long long;

// Limits the parser enforces: a file of at most 256 MiB, at most kMaxCount programs and stages,
// fixed 30-byte stage records and a cap on a stage's shared memory; kBatch is how many queued jobs
// trigger a batch.
constexpr u64 kMaxCatalogBytes = 268435456;
constexpr u32 kMaxCount = 100000;
constexpr u32 kStageRecordBytes = 30;
constexpr u32 kMaxSharedMemory = 0x4000000;
constexpr size_t kBatch = 64;

// One 30-byte stage record: key is the record's first 8 bytes as 16 lowercase hex digits and names
// spirv/<key>.spv, stage is byte 8 (1 to 3), shared_memory is the u32 at byte 14, and group is the
// three u32 at bytes 18, 22 and 26, each raised to at least 1.
struct StageRec {
  std::string key;
  u8 stage = 0;
  u32 shared_memory = 0;
  u32 group[3] = {1, 1, 1};
};

// A program lists 1 to 8 indices into Catalog::stages; the parser does not reject two programs
// with the same list.
struct ProgramRec {
  std::vector<u32> stages;
};

// id hashes the whole file, so any changed byte gives a new marker name and drops the cached stage
// infos.
struct Catalog {
  std::vector<StageRec> stages;
  std::vector<ProgramRec> programs;
  u64 id = 0;
};

// One slot per catalog stage, filled on first use and kept until exit; they belong to
// the catalog they were loaded for.
std::vector<std::unique_ptr<ShaderInfo>> g_catalog_infos;
// The catalog id the g_catalog_infos slots were filled for; run() empties them when another
// catalog arrives, because the same index then names a different record.
u64 g_infos_catalog = 0;

// Copies the four bytes at `at` into a u32 in host byte order; callers check that at + 4 fits
// before calling.
u32 le32(const std::string& bytes, u64 at) {
  u32 v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// 64-bit FNV-1a over every byte, used as the catalog id.
u64 fnv1a(const std::string& bytes) {
  u64 h = 0xCBF29CE484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// Validates and decodes the whole file and returns false on any inconsistency, which can leave out
// partly filled. Layout: an 8-byte tag, a u32 program count, a u32 stage count, the stage records,
// then for each program a u32 count followed by that many u32 stage indices, with nothing after
// them. Example: 2 stages and one program that uses both take 16 + 2 * 30 + 4 + 2 * 4 = 88 bytes.
bool parse_catalog(const std::string& bytes, Catalog& out) {
  const u64 size = bytes.size();
  if (size < 16 || size > kMaxCatalogBytes || std::memcmp(bytes.data(), "QARSHD01", 8) != 0) return false;
  const u32 programs = le32(bytes, 8), stages = le32(bytes, 12);
  // The stage records must fit after the header; the first check already guarantees size >= 16, so
  // size - 16 cannot wrap.
  if (programs > kMaxCount || stages > kMaxCount || u64(stages) * kStageRecordBytes > size - 16) return false;
  if (programs == 0 || stages == 0) return false;
  static const char kHex[] = "0123456789abcdef";
  u64 at = 16;
  out.stages.resize(stages);
  for (StageRec& s : out.stages) {
    s.key.clear();
    for (int i = 0; i < 8; ++i) {
      const u8 b = u8(bytes[at + i]);
      s.key += kHex[b >> 4];
      s.key += kHex[b & 15];
    }
    s.stage = u8(bytes[at + 8]);
    // A stage value outside 1 to 3 rejects the whole catalog, which lets load_stage cast it
    // straight to ShaderStage.
    if (s.stage < 1 || s.stage > 3) return false;
    s.shared_memory = le32(bytes, at + 14);
    if (s.shared_memory > kMaxSharedMemory) return false;
    for (int i = 0; i < 3; ++i) s.group[i] = std::max(le32(bytes, at + 18 + 4 * i), 1u);
    at += kStageRecordBytes;
  }
  out.programs.resize(programs);
  for (ProgramRec& p : out.programs) {
    // Program records have variable length, so each read is checked against the bytes that remain.
    if (size - at < 4) return false;
    const u32 n = le32(bytes, at);
    at += 4;
    if (n < 1 || n > 8 || size - at < u64(n) * 4) return false;
    for (u32 i = 0; i < n; ++i, at += 4) {
      const u32 index = le32(bytes, at);
      // Indices are range-checked here, so every later catalog_.stages[index] lookup with a
      // catalog index stays in bounds.
      if (index >= stages) return false;
      p.stages.push_back(index);
    }
  }
  // Trailing bytes reject the file.
  if (at != size) return false;
  out.id = fnv1a(bytes);
  return true;
}

// Builds a marker name from the library mode, the uw fragcoord mode, the GPU vendor and device
// IDs, the driver version and the catalog id, so a change in any of them causes a new warm-up.
// Even with 8-digit IDs the name has at most 71 characters, well inside name[128].
std::string marker_path(u64 catalog_id) {
  VkPhysicalDeviceProperties props{};
  p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
  char name[128];
  std::snprintf(name, sizeof name, "/shader_prepare_%s%s%04x_%04x_%08x_%016llx.done",
                vk_gpl() && !render_pass_objects() ? "gpl_" : "", uw_fragcoord_x_on() ? "uw_" : "",
                props.vendorID, props.deviceID, props.driverVersion, (ull)catalog_id);
  return plat::data_root() + name;
}

u32 device_attribute_limit() {
  VkPhysicalDeviceProperties props{};
  p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
  return props.limits.maxVertexInputAttributes;
}

// Picks a 32-bit format with the component count clamped to 1..4: sint inputs get SINT, uint and
// bool inputs get UINT, and anything else gets SFLOAT. Example: a uint input with 3 components
// gives R32G32B32_UINT, and 0 components gives R32_UINT.
VkFormat attribute_format(u8 kind, u32 components) {
  static const VkFormat kSint[4] = {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT,
                                    VK_FORMAT_R32G32B32A32_SINT};
  static const VkFormat kUint[4] = {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT,
                                    VK_FORMAT_R32G32B32A32_UINT};
  static const VkFormat kFloat[4] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
                                     VK_FORMAT_R32G32B32A32_SFLOAT};
  const u32 c = std::clamp(components, 1u, 4u) - 1;
  return kind == kKindSint ? kSint[c] : (kind == kKindUint || kind == kKindBool) ? kUint[c] : kFloat[c];
}

// One run of the warm-up.
class Preparation {
 public:
  // Keeps the catalog by reference, so the catalog must outlive the run.
  explicit Preparation(const Catalog& catalog) : catalog_(catalog) {}

  void run();

 private:
  ShaderInfo* load_stage(u32 index);
  VkShaderModule module(u32 index, u32 mask);
  void queue_compute(u32 index, const ProgramLayout& layout);
  void queue_graphics(const ShaderInfo* vs, VkShaderModule vs_module, const ShaderInfo* fs, VkShaderModule fs_module,
                      bool has_fragment, const ProgramLayout& layout);
  void run_batch();
  // Reports compiled programs against all catalog programs, duplicates included, so the final
  // count can stay below the total.
  void tick() { prep_progress(compiled_.load(), total(), true, 0); }
  u64 total() const { return catalog_.programs.size(); }

  const Catalog& catalog_;
  // Stage lists already processed; a repeated list is skipped and not counted in attempted_.
  std::set<std::vector<u32>> handled_;
  std::map<std::vector<u32>, const ProgramLayout*> layouts_;
  // Shader modules keyed by stage index and fragment input mask, shared across programs and
  // destroyed after the last batch.
  std::map<std::pair<u32, u32>, VkShaderModule> modules_;
  // Pipeline builds queued on this thread; run_batch runs them together.
  std::vector<std::function<void()>> jobs_;
  // Atomic because the queued jobs update them while run_parallel executes them.
  std::atomic<u64> compiled_{0}, failed_{0};
  // Number of distinct stage lists tried.
  u64 attempted_ = 0;
  // Monotonic nanoseconds: the run start, the last cache save and the minimum gap between saves.
  u64 start_ = 0, last_save_ = 0, save_interval_ = 0;
};

// Returns the stage's info from its g_catalog_infos slot and loads and reflects spirv/<key>.spv on
// first use; run() must have sized the slots first. A failure leaves the slot empty, so a later
// call reads the file again.
ShaderInfo* Preparation::load_stage(u32 index) {
  if (index >= catalog_.stages.size()) return nullptr;
  if (g_catalog_infos[index]) return g_catalog_infos[index].get();
  const StageRec& rec = catalog_.stages[index];
  std::string bytes;
  if (!plat::read_whole_file("nvn/vk", plat::data_root() + "/spirv/" + rec.key + ".spv", kMaxSpirvBytes, bytes))
    return nullptr;
  // A SPIR-V header is five words, so a file under 20 bytes or with a partial word is refused.
  if (bytes.size() < 20 || bytes.size() % 4) return nullptr;
  auto info = std::make_unique<ShaderInfo>();
  info->key = rec.key;
  info->stage = ShaderStage(rec.stage);
  info->control_valid = true;
  // The NVN and Vulkan local sizes both take the catalog's group size.
  for (int i = 0; i < 3; ++i) info->nvn_local_size[i] = info->local_size[i] = rec.group[i];
  info->shared_memory_size = rec.shared_memory;
  info->spirv.resize(bytes.size() / 4);
  std::memcpy(info->spirv.data(), bytes.data(), bytes.size());
  std::string error;
  // The reflected stage must match the catalog's stage, so vs, fs and cs in run() agree with the
  // records.
  if (!reflect_spirv(info->spirv.data(), info->spirv.size(), info->reflection, &error) ||
      info->reflection.stage != rec.stage) {
    log("nvn/vk: precompile shader %s rejected by reflection%s%s", rec.key.c_str(), error.empty() ? "" : ": ",
        error.c_str());
    return nullptr;
  }
  g_catalog_infos[index] = std::move(info);
  return g_catalog_infos[index].get();
}

// Vertex stages get the clip-z rewrite. Fragment stages get the fragcoord x patch when that mode
// is on, and the patched words are kept only if the patch succeeds.
VkShaderModule Preparation::module(u32 index, u32 mask) {
  if (index >= catalog_.stages.size()) return VK_NULL_HANDLE;
  // operator[] inserts a null entry first, so a failed build stays null and the next call for the
  // same key tries again.
  VkShaderModule& entry = modules_[{index, mask}];
  if (entry) return entry;
  ShaderInfo* info = load_stage(index);
  if (!info) return VK_NULL_HANDLE;
  std::vector<u32> words = patched_spirv(info, nullptr, mask, nullptr);
  if (info->stage == kStageVertex) clip_z_module(info, words);
  if (info->stage == kStageFragment && uw_fragcoord_x_on()) {
    std::vector<u32> out;
    if (patch_fragcoord_x_scale(words, out)) words.swap(out);
  }
  entry = make_shader_module(words.data(), words.size() * 4);
  return entry;
}

// The module is built here on the calling thread, so the job only creates the pipeline and never
// touches modules_.
void Preparation::queue_compute(u32 index, const ProgramLayout& layout) {
  VkShaderModule m = module(index, 0);
  // Copied into the job, which runs after this function has returned.
  const std::string key = catalog_.stages[index].key;
  // An invalid layout becomes a null handle, and the job counts that as a failure.
  const VkPipelineLayout pipeline_layout = layout.valid ? layout.pipeline_layout : VK_NULL_HANDLE;
  jobs_.push_back([this, m, key, pipeline_layout] {
    if (!m || !pipeline_layout) {
      failed_.fetch_add(1);
      return;
    }
    VkResult r = VK_SUCCESS;
    VkPipeline pipeline = make_compute_pipeline(pipeline_layout, m, pipeline_cache(), &r);
    if (r != VK_SUCCESS) {
      log("nvn/vk: startup compute pipeline for %s failed (%d)", key.c_str(), int(r));
      failed_.fetch_add(1);
      return;
    }
    // Only the cache entry matters: creating the pipeline through pipeline_cache() stores its code
    // there, so the pipeline is destroyed at once.
    note_pipeline_cache_changed();
    p_vkDestroyPipeline(vk_device(), pipeline, nullptr);
    compiled_.fetch_add(1);
  });
}

// vs and fs point into g_catalog_infos, whose entries live until exit, so they are still valid
// when the job runs.
void Preparation::queue_graphics(const ShaderInfo* vs, VkShaderModule vs_module, const ShaderInfo* fs,
                                 VkShaderModule fs_module, bool has_fragment, const ProgramLayout& layout) {
  const VkPipelineLayout pipeline_layout = layout.valid ? layout.pipeline_layout : VK_NULL_HANDLE;
  jobs_.push_back([this, vs, vs_module, fs, fs_module, has_fragment, pipeline_layout] {
    if (!vs_module || (has_fragment && !fs_module) || !pipeline_layout) {
      failed_.fetch_add(1);
      return;
    }
    VkPipelineShaderStageCreateInfo stages[2] = {};
    stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs_module;
    stages[0].pName = "main";
    // The fragment stage entry is filled even when there is no fragment shader; stageCount 1 keeps
    // it unread in that case.
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs_module;
    stages[1].pName = "main";

    // One attribute per location an input covers (a matrix takes one per column).
    static const u32 max_attributes = device_attribute_limit();
    std::vector<VkVertexInputAttributeDescription> attributes;
    std::set<u32> taken;
    u32 stride = 0;
    // All inputs share binding 0 and are packed in order at 4 bytes per component, skipping
    // negative locations, locations past the device limit and locations already taken. Example: a
    // float vec3 at location 0 and a float mat2 at location 1 give location 0 at offset 0,
    // location 1 at 12 and location 2 at 20, with stride 28.
    for (const ShaderIo& in : vs->reflection.inputs) {
      const u32 c = std::clamp(in.components, 1u, 4u);
      for (u32 k = 0; k < std::max(in.locations, 1u); ++k) {
        const u32 location = u32(in.location) + k;
        if (in.location < 0 || location >= max_attributes || !taken.insert(location).second) continue;
        attributes.push_back({location, 0, attribute_format(in.component_kind, c), stride});
        stride += 4 * c;
      }
    }
    VkVertexInputBindingDescription binding{0, stride, VK_VERTEX_INPUT_RATE_VERTEX};
    VkPipelineVertexInputStateCreateInfo vertex_input{};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // With no attributes the vertex input state stays empty instead of naming a zero-stride
    // binding.
    if (!attributes.empty()) {
      vertex_input.vertexBindingDescriptionCount = 1;
      vertex_input.pVertexBindingDescriptions = &binding;
      vertex_input.vertexAttributeDescriptionCount = u32(attributes.size());
      vertex_input.pVertexAttributeDescriptions = attributes.data();
    }
    const PlainGraphicsStates plain;

    VkFormat formats[8];
    u32 colors = 0;
    if (has_fragment) {
      for (const ShaderIo& out : fs->reflection.outputs)
        if (out.location >= 0) colors = std::max<u32>(colors, u32(out.location) + std::max(out.locations, 1u));
      colors = std::min(colors, 8u);
      // Each attachment defaults to RGBA8 UNORM; integer outputs switch their attachment to SINT
      // or UINT so the types match.
      std::fill(formats, formats + 8, VK_FORMAT_R8G8B8A8_UNORM);
      for (const ShaderIo& out : fs->reflection.outputs)
        for (u32 k = 0; k < std::max(out.locations, 1u); ++k) {
          const u32 location = u32(out.location) + k;
          if (out.location < 0 || location >= colors) continue;
          if (out.component_kind == kKindSint) formats[location] = VK_FORMAT_R8G8B8A8_SINT;
          if (out.component_kind == kKindUint || out.component_kind == kKindBool)
            formats[location] = VK_FORMAT_R8G8B8A8_UINT;
        }
    }
    // Zeroed states leave blending off; only the write mask is set, to all four channels.
    VkPipelineColorBlendAttachmentState blend[8] = {};
    for (u32 i = 0; i < colors; ++i)
      blend[i].colorWriteMask =
          VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo color_blend{};
    color_blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    color_blend.attachmentCount = colors;
    color_blend.pAttachments = blend;
    // Color formats are passed through VkPipelineRenderingCreateInfo in pNext, so no render pass
    // object is named.
    VkPipelineRenderingCreateInfo rendering{};
    rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    rendering.colorAttachmentCount = colors;
    rendering.pColorAttachmentFormats = formats;

    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.pNext = &rendering;
    info.stageCount = has_fragment ? 2 : 1;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    // apply fills the other fixed states; color blend and layout are assigned after it, so these
    // values are the ones used.
    plain.apply(info);
    info.pColorBlendState = &color_blend;
    info.layout = pipeline_layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkResult r = p_vkCreateGraphicsPipelines(vk_device(), pipeline_cache(), 1, &info, nullptr, &pipeline);
    if (r != VK_SUCCESS) {
      log("nvn/vk: startup graphics pipeline for %s + %s failed (%d)", vs->key.c_str(),
          has_fragment && fs ? fs->key.c_str() : "<no fragment>", int(r));
      failed_.fetch_add(1);
      return;
    }
    note_pipeline_cache_changed();
    p_vkDestroyPipeline(vk_device(), pipeline, nullptr);
    compiled_.fetch_add(1);
  });
}

// Runs the queued jobs with tick as the progress callback, then saves the cache if save_interval_
// has passed since the last save; an interval of 0 saves after every batch.
void Preparation::run_batch() {
  run_parallel(jobs_, [this] { tick(); });
  jobs_.clear();
  tick();
  const u64 now = plat::monotonic_ns();
  if (now - last_save_ >= save_interval_) {
    pipeline_cache_save(false);
    last_save_ = now;
  }
}

void Preparation::run() {
  log("nvn/vk: preparing %llu shader programs before the first frame", (ull)total());
  prep_progress(0, total(), true, 0);
  pipeline_cache();
  // Infos loaded for another catalog are dropped, because the same index names another record
  // there; for the same catalog, resize keeps the infos already loaded.
  if (g_infos_catalog != catalog_.id) {
    g_catalog_infos.clear();
    g_infos_catalog = catalog_.id;
  }
  g_catalog_infos.resize(catalog_.stages.size());
  start_ = last_save_ = plat::monotonic_ns();
  // Read once per process. Unset gives 30 seconds, while zero, negative or unparsable values save
  // after every batch; 2.5 gives 2500000000 ns.
  static const double seconds = [] {
    auto v = plat::env("NX_PREP_SAVE_SECONDS");
    return v ? std::strtod(v->c_str(), nullptr) : 30.0;
  }();
  save_interval_ = seconds > 0 ? u64(seconds * 1e9) : 0;
  // The same condition that adds "gpl_" to the marker name.
  const bool libraries = vk_gpl() && !render_pass_objects();

  for (const ProgramRec& program : catalog_.programs) {
    if (!handled_.insert(program.stages).second) continue;
    ++attempted_;
    // Stages that fail to load are left out, and vs, fs and cs end up as the last loaded stage of
    // each kind.
    std::vector<const ShaderInfo*> loaded;
    const ShaderInfo *vs = nullptr, *fs = nullptr, *cs = nullptr;
    for (u32 index : program.stages) {
      const ShaderInfo* info = load_stage(index);
      if (!info) continue;
      loaded.push_back(info);
      if (info->stage == kStageVertex) vs = info;
      if (info->stage == kStageFragment) fs = info;
      if (info->stage == kStageCompute) cs = info;
    }
    // A program with no loadable stage counts as failed and queues no job.
    if (loaded.empty()) {
      failed_.fetch_add(1);
      continue;
    }
    const ProgramLayout*& layout = layouts_[program.stages];
    if (!layout) layout = &program_layout(loaded);

    // Gives the last catalog index of a stage kind in the program, or ~0u if there is none, for
    // which module() returns a null handle.
    auto last_of = [&](u8 stage) {
      u32 found = ~0u;
      for (u32 index : program.stages)
        if (catalog_.stages[index].stage == stage) found = index;
      return found;
    };
    // A compute stage takes precedence, so a program with both compute and graphics stages queues
    // only the compute pipeline, built from its first compute index. A non-null cs means such an
    // index exists.
    if (cs) {
      u32 first = ~0u;
      for (u32 index : program.stages)
        if (catalog_.stages[index].stage == kStageCompute) {
          first = index;
          break;
        }
      queue_compute(first, *layout);
    } else if (vs) {
      // An empty function from gpl_program_job counts as a failure; otherwise the wrapped job
      // counts as compiled once it returns.
      if (libraries) {
        std::function<void()> job = gpl_program_job(vs, fs, *layout);
        if (!job) {
          failed_.fetch_add(1);
        } else {
          jobs_.push_back([this, job = std::move(job)] {
            job();
            compiled_.fetch_add(1);
          });
        }
      } else {
        // The mask is part of the fragment module key, so one fragment stage paired with different
        // vertex stages can produce several modules; vertex modules always use mask 0.
        const u32 mask = unwritten_inputs(vs, fs);
        VkShaderModule vs_module = module(last_of(kStageVertex), 0);
        VkShaderModule fs_module = fs ? module(last_of(kStageFragment), mask) : VK_NULL_HANDLE;
        queue_graphics(vs, vs_module, fs, fs_module, fs != nullptr, *layout);
      }
    } else {
      failed_.fetch_add(1);
    }
    // Jobs run whenever 64 are queued; the last partial batch runs after the loop.
    if (jobs_.size() >= kBatch) run_batch();
  }
  run_batch();

  // Modules are destroyed only after every job has run; in library mode the loaded infos pass
  // theirs to release_modules.
  for (auto& [key, m] : modules_)
    if (m) p_vkDestroyShaderModule(vk_device(), m, nullptr);
  if (libraries) {
    std::set<const ShaderInfo*> infos;
    for (const auto& info : g_catalog_infos)
      if (info) infos.insert(info.get());
    release_modules(infos);
  }
  pipeline_cache_save(false);
  const u64 compiled = compiled_.load();
  // Without a single compiled program the next start tries again.
  if (compiled) {
    // Later starts check only that the marker exists; its text records the catalog id and the
    // counts.
    if (FILE* f = plat::fopen_utf8(marker_path(catalog_.id), "wb")) {
      std::fprintf(f, "catalog=%016llx\nattempted=%llu\ncompiled=%llu\n", (ull)catalog_.id, (ull)attempted_,
                   (ull)compiled);
      std::fclose(f);
    }
  }
  prep_progress(compiled, total(), false, 0);
  log("nvn/vk: startup shader preparation finished: %llu/%llu programs compiled, %llu failed, in %.1f s",
      (ull)compiled, (ull)total(), (ull)failed_.load(), double(plat::monotonic_ns() - start_) / 1e9);
}

}  // namespace

// The whole warm-up is off for the process when NX_SHADER_PRECOMPILE is exactly "0", and it is
// skipped while no device exists. Otherwise it reads and parses the catalog and returns early if
// that catalog's marker file already exists.
void prepare_shader_catalog() {
  static const bool off = plat::env("NX_SHADER_PRECOMPILE").value_or("") == "0";
  if (off || !vk_device()) return;
  std::string bytes;
  Catalog catalog;
  if (!plat::read_whole_file("nvn/vk", plat::data_root() + "/shader_programs.bin", kMaxCatalogBytes, bytes) ||
      !parse_catalog(bytes, catalog)) {
    log("nvn/vk: no usable shader program catalog; first-use pipeline compilation remains enabled");
    return;
  }
  const std::string marker = marker_path(catalog.id);
  if (FILE* f = plat::fopen_utf8(marker, "rb")) {
    std::fclose(f);
    return;
  }
  Preparation(catalog).run();
}

}  // namespace nx::nvn
