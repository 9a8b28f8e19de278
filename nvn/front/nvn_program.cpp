// NVN programs: each stage is named by the SHA-1 key of its code and loaded as the
// SPIR-V the setup kit translated from that code, once per process.
#include "nvn/front/nvn_program.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_sha1.h"
#include "nvn/resources/shader_resources.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/file_read.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::nvn {
namespace {

using ull = unsigned long long;

// Both code_host and read_control require the control section's first word to equal this.
constexpr u32 kControlMagic = 0x98761234;
constexpr u32 kMaxCodeSize = 0x1000000;
// The control section's words the runtime reads end at 0x758; a miss dump copies more.
constexpr u64 kControlWordsEnd = 0x758;
// The number of bytes a miss dump writes when that much of the section is readable; otherwise it
// writes up to kControlWordsEnd.
constexpr u64 kControlDumpSize = 2176;
// "results.tsv" holds a line per translated shader, its key and resource records: a few
// hundred bytes each, some MiB for all of a game's shaders, far under this.
constexpr u64 kMaxRecordsBytes = 64ull << 20;

// A program's stages are never edited in place; set_shaders installs a whole new Program.
class Program : public Object {
 public:
  std::vector<const ShaderInfo*> stages;
};

// lock guards both maps and records_loaded. The stages are held by unique_ptr, so the ShaderInfo
// pointers handed out stay put when the map rehashes. No entry is ever erased.
struct ShaderCache {
  std::mutex lock;
  std::unordered_map<std::string, std::unique_ptr<ShaderInfo>> shaders;
  std::unordered_map<std::string, std::string> records;
  bool records_loaded = false;
};

ShaderCache& cache() {
  static ShaderCache c;
  return c;
}

// Reads through a host address with no check; callers make sure the word is readable.
u32 word_at(u64 control, u64 offset) {
  u32 v;
  std::memcpy(&v, reinterpret_cast<const void*>(control + offset), 4);
  return v;
}

void write_whole(const std::string& path, const void* data, size_t size) {
  FILE* f = plat::fopen_utf8(path, "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

bool dump_misses() {
  static const bool on = plat::env("NX_DUMP_SHADER_MISSES").has_value();
  return on;
}

bool trace_programs() {
  static const bool on = plat::env("NX_TRACE_PROGRAMS").has_value();
  return on;
}

// Returns a reused ShaderInfo to its default values. uid is const and keeps its value; local_size
// goes back to ones, not zeros.
void reset(ShaderInfo& out) {
  out.key.clear();
  out.stage = kStageOther;
  out.spirv.clear();
  out.reflection = ShaderReflection{};
  out.control_valid = false;
  out.control_6f8 = out.const_size = out.const_offset = out.code_size = out.control_708 = 0;
  for (u32& v : out.nvn_local_size) v = 0;
  out.shared_memory_size = 0;
  out.const_data.clear();
  for (u32& v : out.local_size) v = 1;
  out.masks_valid = 0;
  out.dynamic_uniform_mask = out.written_storage_mask = 0;
  out.int_texture_generation.store(0);
  out.ui_mark = out.scaled_state = 0;
}

bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// The code is reached through its pool, and only when all of it lies there.
u64 code_host(u64 code, u64 control) {
  // Turns a GPU address into a host pointer through the pool that holds it. It returns 0 when
  // there is no pool or no control section, or when the checked words are not all readable.
  u64 offset = 0;
  MemoryPool* pool = pool_at_gpu(code, &offset);
  // Every word of the section that is read must be there to be read.
  if (!pool || !control || !guest_readable(control, kControlWordsEnd)) return 0;
  u64 size = word_at(control, 0x704);
  if (word_at(control, 0) == kControlMagic && size >= 1 && size <= kMaxCodeSize) {
    // Written as a subtraction so that offset plus size cannot wrap.
    if (size > pool->size - offset) return 0;
    u8* first = pool_host(*pool, offset);
    // Only the two ends are compared. For example, with size 0x40 the host address of byte 0x3F
    // must equal first + 0x3F.
    if (!first || pool_host(*pool, offset + size - 1) != first + size - 1) return 0;
    return reinterpret_cast<u64>(first);
  }
  // A bad section is shader_for's to report.
  return reinterpret_cast<u64>(pool_host(*pool, offset));
}

// The arguments are x0 program, x1 count and x2 records. Each record holds the code GPU address at
// +0 and the control address at +8. An unreadable array returns 0 and changes nothing.
void set_shaders(CPU& cpu, u64 stride) {
  u64 program = cpu.x[0];
  s32 count = s32(u32(cpu.x[1]));
  u64 records = cpu.x[2];
  auto fresh = std::make_unique<Program>();
  if (count > 0 && !guest_array("SetShaders", records, u64(count), stride)) {
    cpu.x[0] = 0;
    return;
  }
  for (s32 i = 0; i < count; ++i) {
    u64 code, control;
    std::memcpy(&code, reinterpret_cast<const void*>(records + u64(i) * stride), 8);
    std::memcpy(&control, reinterpret_cast<const void*>(records + u64(i) * stride + 8), 8);
    u64 host = code_host(code, control);
    if (!host) {
      log("nvn: program %llx stage %d: code %llx control %llx not found", (ull)program, i, (ull)code, (ull)control);
      // Stages that cannot be resolved are dropped, so the stage list can be shorter than count
      // and its positions can differ from the guest's.
      continue;
    }
    // A stage that shader_for rejects is skipped here without a log; shader_for has already logged
    // it.
    if (const ShaderInfo* s = shader_for(host, control)) fresh->stages.push_back(s);
  }
  if (trace_programs()) {
    std::string keys;
    for (const ShaderInfo* s : fresh->stages) keys += " " + s->key;
    log("nvn: program %llx set:%s", (ull)program, keys.c_str());
  }
  // A new object rather than a changed vector: a replay may be reading the old list.
  {
    // The exclusive lock() bumps both the generation and the change counter, so lookup caches and
    // remembered draws start again.
    std::unique_lock<ObjectsLock> hold(objects_lock());
    auto it = objects().find(program);
    // The new list is only installed when a Program already sits at the address; otherwise it is
    // discarded, but the call still returns 1.
    if (it != objects().end() && dynamic_cast<Program*>(it->second.get())) {
      defer_object(std::move(it->second));
      it->second = std::move(fresh);
    }
  }
  cpu.x[0] = 1;
}

void ProgramInitialize(CPU& cpu) {
  // make parks whatever object already lived at the address.
  make<Program>(cpu.x[0]);
  cpu.x[0] = 1;
}

HleRegistrar g_initialize("nvnProgramInitialize", entry_point<ProgramInitialize, Touches::host>);
HleRegistrar g_finalize("nvnProgramFinalize", entry_point<+[](CPU& cpu) { destroy(cpu.x[0]); }, Touches::host>);
HleRegistrar g_set("nvnProgramSetShaders", entry_point<+[](CPU& cpu) { set_shaders(cpu, 16); }, Touches::guest>);
// The 24-byte stride skips 8 more bytes per record that are never read.
HleRegistrar g_set_ext("nvnProgramSetShadersExt", entry_point<+[](CPU& cpu) { set_shaders(cpu, 24); }, Touches::guest>);

}  // namespace

// Reads every word even when the magic does not match. The section must be readable up to 0x758,
// which is where the last word, at 0x754, ends.
ControlWords read_control(u64 control) {
  ControlWords w;
  w.valid = word_at(control, 0) == kControlMagic;
  w.control_6f8 = word_at(control, 0x6F8);
  w.const_size = word_at(control, 0x6FC);
  w.const_offset = word_at(control, 0x700);
  w.code_size = word_at(control, 0x704);
  w.control_708 = word_at(control, 0x708);
  for (int i = 0; i < 3; ++i) w.nvn_local_size[i] = word_at(control, 0x748 + 4 * i);
  w.shared_memory_size = word_at(control, 0x754);
  return w;
}

// The pointer stays valid while the Program lives, including while it is parked after a later
// set_shaders.
const std::vector<const ShaderInfo*>* program_shaders(u64 program) {
  Program* p = get<Program>(program);
  return p ? &p->stages : nullptr;
}

bool make_shader_info(u64 code, u64 control, std::vector<u32> words, const std::string* record, ShaderInfo& out,
                      std::string* error) {
  // The control words are copied before they are validated, so a failed result still carries them.
  reset(out);
  ControlWords w = read_control(control);
  out.control_valid = w.valid;
  out.control_6f8 = w.control_6f8;
  out.const_size = w.const_size;
  out.const_offset = w.const_offset;
  out.code_size = w.code_size;
  out.control_708 = w.control_708;
  for (int i = 0; i < 3; ++i) out.nvn_local_size[i] = w.nvn_local_size[i];
  out.shared_memory_size = w.shared_memory_size;
  if (!w.valid) return fail(error, "control section without magic 0x98761234");
  if (w.code_size < 1 || w.code_size > kMaxCodeSize) return fail(error, "implausible code block size");
  out.key = shader_hash(reinterpret_cast<const void*>(code), w.code_size);
  if (!reflect_spirv(words.data(), words.size(), out.reflection, error)) return false;
  out.stage = out.reflection.stage;
  out.spirv = std::move(words);
  if (w.const_size) {
    // The sum is widened to u64: offset 0xFFFFFFF0 with size 0x20 would wrap as a u32 and pass.
    if (u64(w.const_offset) + w.const_size > w.code_size) return fail(error, "constant data outside the code block");
    const u8* p = reinterpret_cast<const u8*>(code) + w.const_offset;
    out.const_data.assign(p, p + w.const_size);
  }
  if (out.stage == kStageCompute)
    for (int i = 0; i < 3; ++i) out.local_size[i] = w.nvn_local_size[i] ? w.nvn_local_size[i] : 1;
  // With no resources record, the reflection from the SPIR-V stands alone.
  if (!record) return true;
  std::vector<HarnessResource> resources;
  if (!parse_harness_resources(*record, resources)) return fail(error, "unreadable resources record");
  if (!apply_harness(out.reflection, resources)) return fail(error, "resources record does not match the SPIR-V");
  return true;
}

const ShaderInfo* shader_for(u64 code, u64 control) {
  if (!code || !control) return nullptr;
  u32 magic = word_at(control, 0), size = word_at(control, 0x704);
  if (magic != kControlMagic || size < 1 || size > kMaxCodeSize) {
    log("nvn: shader control %llx: bad section (magic %08x, code size %#x)", (ull)control, magic, size);
    return nullptr;
  }
  // The hash is taken before the lock, so only the map work is serialized.
  std::string key = shader_hash(reinterpret_cast<const void*>(code), size);
  ShaderCache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  if (auto it = c.shaders.find(key); it != c.shaders.end()) return it->second.get();
  std::string root = plat::data_root() + "/spirv/";
  // results.tsv is read at most once, even when it is missing.
  if (!c.records_loaded) {
    c.records_loaded = true;
    std::string text;
    if (plat::read_whole_file("nvn", root + "results.tsv", kMaxRecordsBytes, text)) {
      u64 n = parse_results_tsv(text, c.records);
      log("nvn: %zu shader records from %sresults.tsv", size_t(n), root.c_str());
    } else {
      log("nvn: no %sresults.tsv: storage buffers of translated shaders cannot be bound", root.c_str());
    }
  }
  // The slot is made before the file is read, so a failed load leaves a null entry. Later calls
  // for that key then return null at once, without reading or logging again.
  std::unique_ptr<ShaderInfo>& entry = c.shaders[key];
  std::string bytes;
  if (!plat::read_whole_file("nvn", root + key + ".spv", kMaxSpirvBytes, bytes) || bytes.empty() ||
      bytes.size() % 4) {
    log("nvn: shader %s (code %#x bytes, control %llx): no %s%s.spv", key.c_str(), size, (ull)control, root.c_str(),
        key.c_str());
    if (dump_misses()) {
      std::string dir = plat::data_root() + "/shader_misses/";
      plat::make_dirs(dir);
      write_whole(dir + "code_" + key + ".bin", reinterpret_cast<const void*>(code), size);
      // A section ending sooner is dumped as far as its words were checked.
      const u64 dumped = guest_readable(control, kControlDumpSize) ? kControlDumpSize : kControlWordsEnd;
      write_whole(dir + "ctrl_" + key + ".bin", reinterpret_cast<const void*>(control), dumped);
    }
    return nullptr;
  }
  std::vector<u32> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  auto record = c.records.find(key);
  auto info = std::make_unique<ShaderInfo>();
  std::string error;
  if (!make_shader_info(code, control, std::move(words), record == c.records.end() ? nullptr : &record->second, *info,
                        &error)) {
    log("nvn: shader %s: %s", key.c_str(), error.c_str());
    return nullptr;
  }
  if (g_trace)
    log("nvn: shader %s %s: %zu bindings, %zu inputs, %zu outputs, c[1] %u bytes", key.c_str(), stage_name(info->stage),
        info->reflection.bindings.size(), info->reflection.inputs.size(), info->reflection.outputs.size(),
        u32(info->const_data.size()));
  // The masks are computed after a successful build, and masks_valid is set only once both are in
  // place.
  info->dynamic_uniform_mask = dynamic_uniform_bindings(info.get());
  info->written_storage_mask = written_storage_bindings(info.get());
  info->masks_valid = 1;
  entry = std::move(info);
  return entry.get();
}

// A key whose load failed gives null, the same as an unknown key.
const ShaderInfo* shader_by_hash(const std::string& key) {
  ShaderCache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.shaders.find(key);
  return it == c.shaders.end() ? nullptr : it->second.get();
}

const char* stage_name(u32 stage) {
  switch (stage) {
    case kStageVertex: return "vertex";
    case kStageFragment: return "fragment";
    case kStageCompute: return "compute";
    default: return "unknown";
  }
}

const char* source_name(u32 source) {
  static const char* const kNames[] = {"support buffer",        "c[0] driver constants", "c[1] constant data",
                                       "uniform block",         "storage buffer",        "uniform block (as storage)",
                                       "sampler binding",       "image binding",         "handle in uniform block"};
  // Source numbers start at 1; 0 and anything above 9 give "unknown".
  return source >= 1 && source <= 9 ? kNames[source - 1] : "unknown";
}

}  // namespace nx::nvn
