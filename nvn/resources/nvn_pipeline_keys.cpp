/*
 * Records the pipeline keys that were built, keeps them in a per-GPU recipes file, and rebuilds
 * those pipelines at start-up. record_pipeline_key loads the file lazily, drops duplicates by id
 * and appends. save_pipeline_keys writes a header and the records to a temporary file that is
 * renamed over the old one, either directly or on the background writer with copied data.
 * prepare_recorded_pipelines reloads each record's SPIR-V from the data folder, reflects it into a
 * private ShaderInfo and calls graphics_pipeline with the matching program layout. All state lives
 * in file-scope globals with no locking.
 */
#include "nvn/resources/nvn_pipeline_keys.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nvn/device/nvn_ui_frame.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "nvn/resources/spirv_reflect.h"
#include "platform/os/file_read.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

// read_records rejects any file whose header does not start with these eight bytes.
constexpr char kMagic[8] = {'Q', 'A', 'R', 'P', 'I', 'P', '0', '1'};
// Read limits of 128 MiB for the recipes file and 64 MiB for one shader file.
constexpr u64 kMaxFileSize = 134217728;
constexpr u64 kMaxShaderFileSize = 67108864;

std::vector<PipelineKeysRecord> g_pipeline_key_records;
std::set<std::string> g_pipeline_key_ids;
bool g_pipeline_keys_loaded = false;
bool g_pipeline_keys_dirty = false;
std::string g_pipeline_keys_path;
u32 g_pipeline_vendor = 0;
u32 g_pipeline_device = 0;
// (id, word, work-group size) -> the prewarm's own shader record, kept until exit.
std::map<std::string, std::unique_ptr<ShaderInfo>> g_pipeline_warm_shaders;

// Runs once. It also captures the vendor and device IDs that read_records checks and
// save_pipeline_keys writes.
void open_pipeline_keys_path() {
  if (!g_pipeline_keys_path.empty()) return;
  VkPhysicalDeviceProperties props{};
  vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
  g_pipeline_vendor = props.vendorID;
  g_pipeline_device = props.deviceID;
  char name[64];
  std::snprintf(name, sizeof name, "/pipeline_keys_%s%04x_%04x.bin", gpl_dynamic_state() ? "gpl_" : "",
                props.vendorID, props.deviceID);
  g_pipeline_keys_path = plat::data_root() + name;
}

// The dedupe id is the 32 record bytes starting at vs_id, followed by the key bytes after
// zero_pointers has cleared them.
std::string id_of(const PipelineKeysRecord& r) {
  std::string id(r.vs_id, 32);
  id.append(reinterpret_cast<const char*>(&r.key), sizeof r.key);
  return id;
}

// Shader pointers differ from run to run. Clearing them makes identical recipes give identical ids
// and file bytes.
void zero_pointers(PipelineKey& key) {
  key.vs = nullptr;
  key.fs = nullptr;
}

// The file size must be exactly 32 bytes plus count records. Example: a count of 3 needs 32 + 3 *
// sizeof(PipelineKeysRecord) bytes. The magic, version 1, record size, vendor, device and the
// count cap are all checked too.
bool read_records(const std::string& data, std::vector<PipelineKeysRecord>& out) {
  const u64 size = data.size();
  if (size < 32) return false;
  PipelineKeysHeader h;
  std::memcpy(&h, data.data(), sizeof h);
  if (std::memcmp(h.magic, kMagic, 8) != 0 || h.version != 1 || h.record_size != sizeof(PipelineKeysRecord) ||
      h.vendor != g_pipeline_vendor || h.device != g_pipeline_device || h.count > kMaxPipelineKeys ||
      size != 32 + sizeof(PipelineKeysRecord) * h.count)
    return false;
  out.resize(h.count);
  if (h.count) std::memcpy(out.data(), data.data() + sizeof h, sizeof(PipelineKeysRecord) * h.count);
  return true;
}

void load_pipeline_keys() {
  if (g_pipeline_keys_loaded) return;
  // The flag is set first, so a missing or rejected file is not read again. The list then starts
  // empty, and the next save with new records replaces the file.
  g_pipeline_keys_loaded = true;
  open_pipeline_keys_path();
  std::string data, error;
  const plat::SmallRead read = plat::read_small_file(g_pipeline_keys_path, kMaxFileSize, data, error);
  if (read == plat::SmallRead::missing) return;
  if (read == plat::SmallRead::refused)
    log("nvn/vk: can't read %s (%s)", g_pipeline_keys_path.c_str(), error.c_str());
  std::vector<PipelineKeysRecord> records;
  if (read != plat::SmallRead::ok || !read_records(data, records)) {
    log("nvn/vk: recorded pipeline keys are invalid or from another runtime version; starting fresh");
    return;
  }
  for (PipelineKeysRecord& r : records) {
    zero_pointers(r.key);
    g_pipeline_key_ids.insert(id_of(r));
  }
  g_pipeline_key_records = std::move(records);
  log("nvn/vk: loaded %llu recorded pipeline recipes from %s",
      static_cast<unsigned long long>(g_pipeline_key_records.size()),
      g_pipeline_keys_path.c_str());
}

// The background caller passes its own copy of records, so this write never sees later appends.
void write_pipeline_keys(const std::string& path, const PipelineKeysHeader& header,
                         const std::vector<PipelineKeysRecord>& records, bool at_shutdown) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = plat::fopen_utf8(tmp, "wb");
  if (!f) return;
  bool written = std::fwrite(&header, sizeof header, 1, f) == 1;
  if (!records.empty())
    written = written && std::fwrite(records.data(), sizeof(PipelineKeysRecord), records.size(), f) == records.size();
  const bool closed = std::fclose(f) == 0;
  // The rename replaces the old file in one step: a reader finds the old or the new.
  if (!written || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    log("nvn/vk: saving pipeline recipes to %s failed", path.c_str());
    return;
  }
  log("nvn/vk: saved %llu pipeline recipes%s", static_cast<unsigned long long>(header.count),
      at_shutdown ? " at shutdown" : "");
}

// Accepts exactly 16 lowercase hex digits, checked before the id becomes part of a file path.
bool is_hex_id(const char* id) {
  for (int i = 0; i < 16; ++i)
    if (!((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
  return true;
}

// Cached by id, word and the three work-group sizes, 32 bytes in all. The same SPIR-V with a
// different word or work group gets its own ShaderInfo, owned by the map until exit.
const ShaderInfo* load_pipeline_shader(const char* id, u32 word, const u32* work_group) {
  if (!is_hex_id(id)) return nullptr;
  std::string map_key(id, 16);
  map_key.append(reinterpret_cast<const char*>(&word), 4);
  map_key.append(reinterpret_cast<const char*>(work_group), 12);
  auto found = g_pipeline_warm_shaders.find(map_key);
  if (found != g_pipeline_warm_shaders.end()) return found->second.get();

  const std::string key(id, 16);
  const std::string path = plat::data_root() + "/spirv/" + key + ".spv";
  std::string data, error;
  const plat::SmallRead read = plat::read_small_file(path, kMaxShaderFileSize, data, error);
  if (read == plat::SmallRead::refused) log("nvn/vk: can't read %s (%s)", path.c_str(), error.c_str());
  // Files that are missing, smaller than 20 bytes or not a whole number of 32-bit words give no
  // shader.
  if (read != plat::SmallRead::ok || data.size() < 20 || data.size() % 4 != 0) return nullptr;
  std::vector<u32> words(data.size() / 4);
  std::memcpy(words.data(), data.data(), data.size());
  auto s = std::make_unique<ShaderInfo>();
  if (!reflect_spirv(words.data(), words.size(), s->reflection, nullptr)) return nullptr;
  s->key = key;
  s->spirv = std::move(words);
  s->stage = s->reflection.stage;
  s->control_valid = true;
  s->shared_memory_size = word;
  // A zero work-group size becomes 1, in both local_size and nvn_local_size.
  for (int i = 0; i < 3; ++i) s->nvn_local_size[i] = s->local_size[i] = work_group[i] ? work_group[i] : 1;
  const ShaderInfo* out = s.get();
  g_pipeline_warm_shaders.emplace(std::move(map_key), std::move(s));
  return out;
}

bool renders_to(u32 format, VkFormatFeatureFlags feature) {
  VkFormatProperties props{};
  vk::p_vkGetPhysicalDeviceFormatProperties(vk_physical(), static_cast<VkFormat>(format), &props);
  // Only optimal-tiling features are checked.
  return (props.optimalTilingFeatures & feature) != 0;
}

// A record read from the file is built only when its counts fit their arrays and its
// attachment formats can be rendered to: the file may be damaged.
bool buildable(const PipelineKey& key) {
  if (key.attrib_count > 16 || key.stream_count > 16 || key.color_count > 8) return false;
  // A color format of 0 marks an unused slot and is not checked.
  for (u32 i = 0; i < key.color_count; ++i)
    if (key.color_formats[i] != 0 && !renders_to(key.color_formats[i], VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
      return false;
  return key.depth_format == 0 || renders_to(key.depth_format, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
}

}  // namespace

u64 pipeline_key_count() { return g_pipeline_key_records.size(); }

void record_pipeline_key(const PipelineKey& key) {
  // Only keys whose vertex shader key, and fragment shader key if any, is exactly 16 bytes are
  // recorded, because the record holds 16-byte ids and the prewarm finds the SPIR-V by them. A key
  // without a vertex shader is not recorded.
  if (!key.vs || key.vs->key.size() != 16 || (key.fs && key.fs->key.size() != 16)) return;
  load_pipeline_keys();
  // Past kMaxPipelineKeys, new recipes are dropped silently.
  if (g_pipeline_key_records.size() >= kMaxPipelineKeys) return;
  PipelineKeysRecord r{};
  std::memcpy(r.vs_id, key.vs->key.data(), 16);
  r.vs_word = key.vs->shared_memory_size;
  std::memcpy(r.vs_work_group, key.vs->local_size, 12);
  // Without a fragment shader, fs_id stays zeroed from r{} and matches kNoId, which
  // prepare_recorded_pipelines reads as no fragment stage.
  r.fs_work_group[0] = r.fs_work_group[1] = r.fs_work_group[2] = 1;
  if (key.fs) {
    std::memcpy(r.fs_id, key.fs->key.data(), 16);
    r.fs_word = key.fs->shared_memory_size;
    std::memcpy(r.fs_work_group, key.fs->local_size, 12);
  }
  std::memcpy(&r.key, &key, sizeof key);
  zero_pointers(r.key);
  // A duplicate id leaves the list and the dirty flag unchanged.
  if (!g_pipeline_key_ids.insert(id_of(r)).second) return;
  g_pipeline_key_records.push_back(r);
  g_pipeline_keys_dirty = true;
}

void save_pipeline_keys(bool now) {
  // Even with nothing to write, a synchronous call still waits for queued background writes.
  if (!g_pipeline_keys_loaded || !g_pipeline_keys_dirty) {
    if (now) wait_background_writes();
    return;
  }
  PipelineKeysHeader h{};
  std::memcpy(h.magic, kMagic, 8);
  h.version = 1;
  h.record_size = sizeof(PipelineKeysRecord);
  h.count = g_pipeline_key_records.size();
  h.vendor = g_pipeline_vendor;
  h.device = g_pipeline_device;
  g_pipeline_keys_dirty = false;
  if (now) {
    wait_background_writes();
    write_pipeline_keys(g_pipeline_keys_path, h, g_pipeline_key_records, true);
    return;
  }
  // The lambda copies the path, header and records, so appends made after this call don't change
  // what gets written.
  background_write([path = g_pipeline_keys_path, h, records = g_pipeline_key_records] {
    write_pipeline_keys(path, h, records, false);
  });
}

void prepare_recorded_pipelines() {
  load_pipeline_keys();
  const u64 count = g_pipeline_key_records.size();
  if (count == 0) return;
  const u64 start = plat::monotonic_ns();
  prep_progress(0, count, true, 1);
  log("nvn/vk: prewarming %llu previously seen graphics pipelines", static_cast<unsigned long long>(count));
  u64 ready = 0, skipped = 0;
  static const char kNoId[16] = {};
  for (u64 i = 0; i < count; ++i) {
    // A copy: building records new recipes, which may grow the list.
    const PipelineKeysRecord r = g_pipeline_key_records[i];
    const ShaderInfo* vs = load_pipeline_shader(r.vs_id, r.vs_word, r.vs_work_group);
    const bool no_fs = std::memcmp(r.fs_id, kNoId, 16) == 0;
    const ShaderInfo* fs = no_fs ? nullptr : load_pipeline_shader(r.fs_id, r.fs_word, r.fs_work_group);
    // A record is built only when its shaders reflect as vertex and fragment stages and buildable
    // accepts its key.
    const bool usable = vs && vs->reflection.stage == kStageVertex &&
                        (no_fs || (fs && fs->reflection.stage == kStageFragment)) && buildable(r.key);
    VkPipeline p = VK_NULL_HANDLE;
    if (usable) {
      PipelineKey key = r.key;
      key.vs = vs;
      key.fs = fs;
      const ProgramLayout& layout = fs ? program_layout({vs, fs}) : program_layout({vs});
      p = graphics_pipeline(key, layout, false);
    }
    // Any null pipeline counts as skipped, whether the record was unusable or creation failed.
    ++(p ? ready : skipped);
    // Progress is reported every 16 records and once after the last.
    if ((i + 1) % 16 == 0 || i + 1 == count) prep_progress(i + 1, count, true, 1);
  }
  prep_progress(count, count, false, 1);
  log("nvn/vk: pipeline prewarm finished: %llu/%llu ready, %llu skipped in %.1f ms",
      static_cast<unsigned long long>(ready), static_cast<unsigned long long>(count),
      static_cast<unsigned long long>(skipped), (plat::monotonic_ns() - start) / 1e6);
}

}  // namespace nx::nvn
