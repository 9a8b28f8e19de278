/*
 * Resolves the NVN function names the guest asks for and keeps a trace file of the calls nobody
 * serves. nvnBootstrapLoader and nvnDeviceGetProcAddress read the name from guest memory, then
 * proc_address picks an answer in a fixed order: a registered host function, the guest driver's
 * own function for pure builder, state and view calls, or trace_stub. real_proc reaches the driver
 * by calling the guest's nvnBootstrapLoader through guest_call, with the name placed in the
 * thread's scratch page, and caches each answer. Trace lines go to nvn_trace.txt under g_lock, and
 * write_trace_summary appends the per-name counts and closes the file.
 */
#include "nvn/front/nvn_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>

#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_entry_point.h"
#include "platform/os/plat.h"
#include "runtime/backtrace.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::nvn {
namespace {

using ull = unsigned long long;

// g_lock guards the trace file, the started flag, the per-name call counts and the seen set of
// resolution builders; g_seq is atomic and is read outside it.
std::mutex g_lock;
FILE* g_trace_file = nullptr;
bool g_trace_started = false;
std::map<std::string, u64> g_calls;
std::atomic<u64> g_seq{0};
std::map<std::string, bool> g_resolution_builder_seen;

// Callers hold g_lock.
void write_line(const char* text) {
  // A line after the summary (another thread on the way out) goes after it: reopening
  // from empty would lose the whole trace.
  if (!g_trace_file) g_trace_file = plat::fopen_utf8(plat::data_root() + "/nvn_trace.txt", g_trace_started ? "a" : "w");
  // When the file cannot be opened the line is dropped, and the next line tries to open it again.
  if (!g_trace_file) return;
  g_trace_started = true;
  std::fputs(text, g_trace_file);
  std::fputs("\n", g_trace_file);
  // Each line is flushed at once, because the process ends with _exit and text still buffered
  // would be lost.
  std::fflush(g_trace_file);
}

// The locking form of write_line, for callers that do not already hold g_lock.
void trace_line(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  write_line(text.c_str());
}

// A name the guest passes: at most 256 characters; a null pointer reads "(null)". False
// when the name runs into memory that is not the guest's before it ends.
bool guest_name(u64 address, std::string& name) {
  name = "(null)";
  if (!address) return true;
  name.clear();
  // Page by page: only what the name reaches need be guest memory.
  for (u64 at = address; name.size() < 256;) {
    // Each chunk stops at the page end or at the 256-character limit. For example, a name at
    // 0x10FF0 is read as 16 bytes up to 0x11000, then as at most 240 more.
    const u64 chunk = std::min<u64>(0x1000 - (at & 0xFFF), 256 - name.size());
    // Each chunk is checked as guest memory before it is read; on failure the name is left half
    // built and false is returned.
    if (!guest_array("a function name", at, chunk, 1)) return false;
    const char* p = reinterpret_cast<const char*>(at);
    const size_t n = strnlen(p, chunk);
    name.append(p, n);
    // A terminator inside the chunk ends the name; otherwise reading goes on, and a longer name is
    // cut at 256 characters.
    if (n < chunk) break;
    at += chunk;
  }
  return true;
}

bool driver_serves(const std::string& name) {
  // regex_match needs the whole name to match. For example, nvnBlendStateSetBlendTarget and
  // nvnTextureViewSetLevels match, but nvnQueueSubmit does not.
  static const std::regex pure(
      "nvn(\\w+Builder\\w+|(Blend|Color|DepthStencil|Multisample|Polygon|VertexAttrib|VertexStream|ChannelMask)"
      "State\\w+|TextureView\\w+)");
  return std::regex_match(name, pure);
}

// The host function of every name nobody serves: traced, and answering 1 for
// initialisers so that the guest goes on.
void trace_stub(CPU& cpu) {
  const char* current = hle_current_name();
  std::string name = current ? current : "?";
  // The sequence number is taken before the lock, so two threads' lines can reach the file out of
  // number order.
  u64 n = g_seq.fetch_add(1, std::memory_order_relaxed);
  u64 count;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    count = ++g_calls[name];
    // Only the first 32 calls of each name are written, but the count keeps growing for the
    // summary.
    if (count <= 32) {
      char line[512];
      std::snprintf(line, sizeof line, "%8llu %s(%llx, %llx, %llx, %llx, %llx, %llx) lr %s", (ull)n, name.c_str(),
                    (ull)cpu.x[0], (ull)cpu.x[1], (ull)cpu.x[2], (ull)cpu.x[3], (ull)cpu.x[4], (ull)cpu.x[5],
                    describe(cpu.x[30]).c_str());
      write_line(line);
    }
  }
  if (count == 1) log("nvn: first call of %s (lr %s)", name.c_str(), describe(cpu.x[30]).c_str());
  // Any name containing "Initialize" answers 1 and every other name answers 0, whatever the call
  // was meant to return.
  cpu.x[0] = name.find("Initialize") != std::string::npos ? 1 : 0;
}

constexpr const char* kSizeSetters[] = {"nvnTextureBuilderSetWidth", "nvnTextureBuilderSetHeight",
                                        "nvnTextureBuilderSetSize1D", "nvnTextureBuilderSetSize2D",
                                        "nvnTextureBuilderSetSize3D"};

bool is_size_setter(const std::string& name) {
  for (const char* s : kSizeSetters)
    if (name == s) return true;
  return false;
}

// An empty name answers 0. Otherwise the first match wins: the size setters under the resolution
// switch, then a registered host function, then the driver for names driver_serves accepts, and
// last the host's fallback with trace_stub.
u64 proc_address(CPU& cpu, const std::string& name) {
  if (name.empty()) return 0;
  // Read once; with it set, every name is also looked up in the driver, only so that a "# real"
  // line is written, whatever is returned.
  static const bool note_all = plat::env_flag("NX_NVN_REAL");
  if (note_all) real_proc(cpu, name.c_str());
  if (plat::env_flag("NX_TRACE_RESOLUTION_BUILDERS") && is_size_setter(name)) return hle_address(name.c_str());
  if (hle_lookup(name.c_str())) return hle_address(name.c_str());
  if (driver_serves(name) && !plat::env_flag("NX_NVN_NO_DRIVER")) {
    if (u64 driver = real_proc(cpu, name.c_str())) return driver;
  }
  return hle_address_or(name.c_str(), trace_stub);
}

void nvn_bootstrap_loader(CPU& cpu) {
  std::string name;
  // A name that runs out of guest memory answers 0, which the guest sees as a missing function.
  if (!guest_name(cpu.x[0], name)) {
    cpu.x[0] = 0;
    return;
  }
  log("nvnBootstrapLoader(%s)", name.c_str());
  trace_line("# nvnBootstrapLoader(" + name + ")");
  cpu.x[0] = proc_address(cpu, name);
}

void nvn_device_get_proc_address(CPU& cpu) {
  std::string name;
  if (!guest_name(cpu.x[1], name)) {
    cpu.x[0] = 0;
    return;
  }
  if (g_trace) log("nvnDeviceGetProcAddress(%llx, %s)", (ull)cpu.x[0], name.c_str());
  cpu.x[0] = proc_address(cpu, name);
}

// Forwards a texture builder's size setter to the driver and, with the switch, logs
// the sizes that look like a render resolution.
void trace_texture_builder_size(CPU& cpu) {
  const char* current = hle_current_name();
  std::string name = current ? current : "";
  u64 builder = cpu.x[0], lr = cpu.x[30];
  // The driver's function is looked up by the very name the guest called, so each of the five
  // setters reaches its own driver counterpart.
  u64 setter = real_proc(cpu, name.c_str());
  if (!setter) {
    log("resolution builder: driver proc %s is unavailable", name.c_str());
    cpu.x[0] = 0;
    return;
  }
  // x0..x30 are saved because the driver call may change them, and they are put back before the
  // getters run.
  u64 saved[31];
  std::memcpy(saved, cpu.x, sizeof saved);
  if (name.find("SetWidth") != std::string::npos || name.find("SetHeight") != std::string::npos ||
      name.find("SetSize1D") != std::string::npos || name.find("SetSize2D") != std::string::npos ||
      name.find("SetSize3D") != std::string::npos) {
    call(cpu, setter);  // the guest's own arguments are still in x0..x3
  } else {
    cpu.x[0] = 0;
    return;
  }
  // The getters below take their argument from the saved builder, not from the registers.
  std::memcpy(cpu.x, saved, sizeof saved);
  static const bool traced = plat::env_flag("NX_TRACE_RESOLUTION_BUILDERS");
  if (!traced) return;
  auto get = [&](const char* getter) -> u64 {
    u64 fn = real_proc(cpu, getter);
    return fn ? guest_call(cpu, fn, {builder}) : 0;
  };
  u32 w = u32(get("nvnTextureBuilderGetWidth")), h = u32(get("nvnTextureBuilderGetHeight"));
  u64 flags = 0, target = 0, format = 0;
  // Flags, target and format are read only from 960x540 up; smaller sizes keep target 0 and are
  // dropped by the next test.
  if (w >= 960 && h >= 540) {
    flags = get("nvnTextureBuilderGetFlags");
    target = get("nvnTextureBuilderGetTarget");
    format = get("nvnTextureBuilderGetFormat");
  }
  // For 16:9, 9w equals 16h. For example, 1920x1080 gives 17280 - 17280 = 0, and 1600x900 also
  // gives 0, while 1920x1200 gives -1920 and is dropped unless it is square.
  s64 skew = s64(9) * w - s64(16) * h;
  if (target != 1 || !((skew >= -16 && skew <= 16) || (w == h && w >= 1024))) return;
  char key[128];
  std::snprintf(key, sizeof key, "%s:%llx:%u:%u:%llx:%llx", name.c_str(), (ull)lr, w, h, (ull)flags, (ull)format);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Each combination of setter, caller, size, flags and format is logged and backtraced only
    // once.
    if (!g_resolution_builder_seen.emplace(key, true).second) return;
  }
  log("resolution builder: %s %llx -> %ux%u flags %#llx target %llu format %#llx lr %s", name.c_str(), (ull)builder, w,
      h, (ull)flags, (ull)target, (ull)format, describe(lr).c_str());
  backtrace(cpu);
}

HleRegistrar g_reg_bootstrap("nvnBootstrapLoader", entry_point<nvn_bootstrap_loader, Touches::guest>);
HleRegistrar g_reg_get_proc("nvnDeviceGetProcAddress", entry_point<nvn_device_get_proc_address, Touches::guest>);
// All five size setters share one host function, which tells them apart by hle_current_name.
HleRegistrar g_reg_width("nvnTextureBuilderSetWidth", entry_point<trace_texture_builder_size, Touches::host>);
HleRegistrar g_reg_height("nvnTextureBuilderSetHeight", entry_point<trace_texture_builder_size, Touches::host>);
HleRegistrar g_reg_size1d("nvnTextureBuilderSetSize1D", entry_point<trace_texture_builder_size, Touches::host>);
HleRegistrar g_reg_size2d("nvnTextureBuilderSetSize2D", entry_point<trace_texture_builder_size, Touches::host>);
HleRegistrar g_reg_size3d("nvnTextureBuilderSetSize3D", entry_point<trace_texture_builder_size, Touches::host>);

}  // namespace

// The page is allocated on the thread's first use and then handed back for every later call, so
// each call reuses what earlier callers on that thread wrote. Any size over 4096 is fatal.
void* scratch(CPU& cpu, u64 size) {
  thread_local u64 page = 0;
  if (size > 4096) fatal("nvn scratch: %zu bytes asked", size_t(size));
  if (!page) page = kernel_alloc(4096, 4096);
  return reinterpret_cast<void*>(page);
}

// The guest loader runs without any lock held: it is guest code and may itself look
// names up through the host. The name travels in the calling thread's own page, at
// its end, clear of the out-parameters callers keep at its start.
u64 real_proc(CPU& cpu, const char* name) {
  // The cache maps each name to its driver address; a 0 found by the loader is cached too.
  static std::mutex lock;
  static std::map<std::string, u64> cache;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
  }
  // Looked up once, on the first call, through a function-local static.
  static const u64 loader = find_symbol("nvnBootstrapLoader");
  u64 result = 0;
  size_t length = std::strlen(name);
  // Without a loader, or with a name too long for the page, the result is 0 and is not cached, so
  // each later call tries again.
  if (loader && length < 4096) {
    char* page = static_cast<char*>(scratch(cpu, 4096));
    // The name ends on the page's last byte. For example, a 6-character name starts at offset
    // 4089, and its terminator is at 4095.
    char* text = page + 4096 - (length + 1);
    std::memcpy(text, name, length + 1);
    result = guest_call(cpu, loader, {reinterpret_cast<u64>(text)});
    std::lock_guard<std::mutex> hold(lock);
    // Two threads may resolve the same name at once; emplace keeps the first entry.
    cache.emplace(name, result);
  }
  // Every lookup that misses the cache is traced, failures included.
  trace_line(std::string("# real ") + name + " = " + describe(result));
  return result;
}

namespace {

// `read` takes the result before the integer registers are put back.
template <class Read>
auto call_keeping_x(CPU& cpu, u64 address, std::initializer_list<u64> args, Read read) {
  // Only the integer registers are saved; a caller that needs vector registers must save them
  // itself, as guest_call_f does for v0.
  u64 saved[31];
  std::memcpy(saved, cpu.x, sizeof saved);
  u32 i = 0;
  for (u64 a : args) {
    if (i == 31) break;
    cpu.x[i++] = a;
  }
  call(cpu, address);
  // The result is read before the restore, which would otherwise overwrite x0.
  auto result = read();
  std::memcpy(cpu.x, saved, sizeof saved);
  return result;
}

}  // namespace

u64 guest_call(CPU& cpu, u64 address, std::initializer_list<u64> args) {
  return call_keeping_x(cpu, address, args, [&] { return cpu.x[0]; });
}

float guest_call_f(CPU& cpu, u64 address, std::initializer_list<u64> args) {
  // v0 is saved apart, because call_keeping_x does not keep the vector registers; the float is the
  // low 4 bytes of v0.
  V128 v0 = cpu.v[0];
  float result = call_keeping_x(cpu, address, args, [&] {
    float f;
    std::memcpy(&f, &cpu.v[0], sizeof f);
    return f;
  });
  cpu.v[0] = v0;
  return result;
}

void write_trace_summary() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_trace_file) return;
  std::fputs("\n# calls per proc\n", g_trace_file);
  // The counts come out in the map's order, which is by name.
  for (const auto& [name, count] : g_calls) std::fprintf(g_trace_file, "%10llu %s\n", (ull)count, name.c_str());
  std::fclose(g_trace_file);
  // A line written after this reopens the file in append mode, because g_trace_started stays true.
  g_trace_file = nullptr;
}

}  // namespace nx::nvn
