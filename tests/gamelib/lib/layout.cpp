// Lays the registered functions, data and imports out into the two modules and
// answers the runtime's binding call.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/gamelib/lib/guest.h"

namespace guest {
namespace {

struct FnReg {
  std::string name;
  nx::HostFn body;
  unsigned flags;
};
struct ImportReg {
  std::string name;
  u32 type;
  u8 symbol_type;
  s64 addend;
  bool own = false;  // names the module's own definition
};
struct DataReg {
  std::string name;
  std::string bytes;
  bool read_only;
};

struct PointerReg {
  std::string name;
  std::string target;
  s64 addend;
};

struct CodeReg {
  u64 offset;
  u64 count;
  Code::Words words;
  std::string name;
  nx::HostFn body;
};

struct ModuleBuild {
  std::vector<CodeReg> code;
  std::vector<FnReg> fns;
  std::vector<PointerReg> pointers;
  std::vector<ImportReg> imports;
  std::vector<DataReg> data;
  // Built by layout():
  nx::ModuleInfo info{};
  std::vector<nx::ModuleFunction> functions;
  std::vector<nx::ModuleReloc> relocs;
  std::vector<nx::ModuleSymbol> symbols;
  std::vector<u64> inits;
  std::vector<unsigned char> image;
  std::map<std::string, u64> defined;  // name -> offset
  std::map<std::string, u64> slots;    // import name -> slot offset
};

ModuleBuild* g_modules[2];
const nx::GameLibHost* g_host = nullptr;
nx::GameLib g_lib{};

ModuleBuild& mod(Module m) {
  if (!g_modules[m]) g_modules[m] = new ModuleBuild;
  return *g_modules[m];
}

u64 align_up(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "synthetic game library: %s\n", what.c_str());
  std::abort();
}

void lay_out(Module which, const char* name, u64 base) {
  ModuleBuild& b = mod(which);
  auto by_name = [](const auto& a, const auto& c) { return a.name < c.name; };
  std::sort(b.fns.begin(), b.fns.end(), by_name);
  std::sort(b.imports.begin(), b.imports.end(), by_name);
  std::sort(b.data.begin(), b.data.end(), by_name);
  std::sort(b.pointers.begin(), b.pointers.end(), by_name);

  auto define = [&](const std::string& n, u64 off) {
    if (!b.defined.emplace(n, off).second) broken(std::string(name) + ": " + n + " defined twice");
  };
  // Text: fixed code blocks first, then one stride per function, filled with
  // no-operation instructions.
  u64 first = 0;
  for (const CodeReg& c : b.code) first = std::max(first, align_up(c.offset + 4 * c.count, kFunctionStride));
  for (const CodeReg& c : b.code) {
    if (!c.body) continue;
    define(c.name, c.offset);
    b.functions.push_back({c.offset, c.body});
    b.symbols.push_back({nullptr, c.offset, 4 * c.count, nx::kSymFunction, 1, 0, {}});
  }
  u64 text_size = first + std::max<u64>(b.fns.size(), 1) * kFunctionStride;
  for (size_t i = 0; i < b.fns.size(); ++i) {
    u64 off = first + i * kFunctionStride;
    define(b.fns[i].name, off);
    b.functions.push_back({off, b.fns[i].body});
    b.symbols.push_back({nullptr, off, kFunctionStride, nx::kSymFunction, u8(b.fns[i].flags & kLocal ? 0 : 1), 0, {}});
    if (b.fns[i].flags & kCtor) b.inits.push_back(off);
  }
  // Read-only data, then writable data: import slots first.
  u64 rodata_offset = align_up(text_size, 0x1000);
  u64 at = rodata_offset;
  std::vector<std::pair<u64, const DataReg*>> placed;
  for (const DataReg& d : b.data) {
    if (!d.read_only) continue;
    placed.push_back({at, &d});
    at = align_up(at + d.bytes.size(), 16);
  }
  u64 rodata_size = at - rodata_offset;
  u64 data_offset = align_up(at, 0x1000);
  at = data_offset;
  for (const ImportReg& imp : b.imports) {
    if (b.slots.count(imp.name)) broken(std::string(name) + ": import " + imp.name + " twice");
    b.slots[imp.name] = at;
    at += 8;
  }
  for (const DataReg& d : b.data) {
    if (d.read_only) continue;
    at = align_up(at, 16);
    placed.push_back({at, &d});
    at += d.bytes.size();
  }
  std::vector<u64> pointer_at;
  for (size_t k = 0; k < b.pointers.size(); ++k) {
    at = align_up(at, 8);
    pointer_at.push_back(at);
    at += 8;
  }
  u64 data_size = at - data_offset;
  for (auto& [off, d] : placed) {
    define(d->name, off);
    b.symbols.push_back({nullptr, off, d->bytes.size(), nx::kSymObject, 1, 0, {}});
  }
  for (size_t k = 0; k < b.pointers.size(); ++k) {
    define(b.pointers[k].name, pointer_at[k]);
    b.symbols.push_back({nullptr, pointer_at[k], 8, nx::kSymObject, 1, 0, {}});
  }
  std::vector<std::pair<size_t, std::string>> own_relocs;  // symbol index set once names are
  for (const ImportReg& imp : b.imports) {
    if (imp.own) {
      own_relocs.push_back({b.relocs.size(), imp.name});
      b.relocs.push_back({b.slots[imp.name], imp.type, 0, imp.addend});
      continue;
    }
    b.relocs.push_back({b.slots[imp.name], imp.type, u32(b.symbols.size()), imp.addend});
    b.symbols.push_back({nullptr, 0, 0, imp.symbol_type, 1, 1, {}});
  }
  for (size_t k = 0; k < b.pointers.size(); ++k) {
    auto t = b.defined.find(b.pointers[k].target);
    if (t == b.defined.end()) broken(std::string(name) + ": pointer to unknown " + b.pointers[k].target);
    b.relocs.push_back({pointer_at[k], nx::kRelocRelative, 0, s64(t->second) + b.pointers[k].addend});
  }
  // Symbol names point into the registrations, which never move from here on.
  size_t s = 0;
  for (const CodeReg& c : b.code)
    if (c.body) b.symbols[s++].name = c.name.c_str();
  for (const FnReg& f : b.fns) b.symbols[s++].name = f.name.c_str();
  for (auto& [off, d] : placed) b.symbols[s++].name = d->name.c_str();
  for (const PointerReg& p : b.pointers) b.symbols[s++].name = p.name.c_str();
  for (const ImportReg& imp : b.imports)
    if (!imp.own) b.symbols[s++].name = imp.name.c_str();
  for (auto& [reloc, own] : own_relocs) {
    size_t k = 0;
    while (k < b.symbols.size() && (b.symbols[k].undefined || own != b.symbols[k].name)) ++k;
    if (k == b.symbols.size()) broken(std::string(name) + ": own slot for unknown " + own);
    b.relocs[reloc].symbol = u32(k);
  }

  b.image.assign(data_offset + data_size, 0);
  for (u64 off = 0; off < text_size; off += 4) {
    const u32 nop = 0xD503201F;
    std::memcpy(&b.image[off], &nop, 4);
  }
  for (auto& [off, d] : placed) std::memcpy(&b.image[off], d->bytes.data(), d->bytes.size());
  auto offset_of = [&](const char* n) {
    auto it = b.defined.find(n);
    if (it == b.defined.end()) broken(std::string(name) + ": code refers to unknown " + n);
    return it->second;
  };
  for (const CodeReg& c : b.code) {
    std::vector<u32> words = c.words(c.offset, offset_of);
    if (words.size() != c.count) broken(std::string(name) + ": code block of the wrong size");
    std::memcpy(&b.image[c.offset], words.data(), 4 * words.size());
  }

  nx::ModuleInfo& i = b.info;
  i.name = name;
  i.base = base;
  i.text_offset = 0;
  i.text_size = text_size;
  i.rodata_offset = rodata_offset;
  i.rodata_size = rodata_size;
  i.data_offset = data_offset;
  i.data_size = data_size;
  i.bss_offset = align_up(data_offset + data_size, 16);
  i.bss_size = 0x1000;
  i.functions = b.functions.data();
  i.function_count = b.functions.size();
  i.relocs = b.relocs.data();
  i.reloc_count = b.relocs.size();
  i.symbols = b.symbols.data();
  i.symbol_count = b.symbols.size();
  i.init_array = b.inits.data();
  i.init_count = b.inits.size();
  // The main module's frame-step page.
  auto page = b.defined.find("orbel_frame_step");
  i.frame_step_offset = page == b.defined.end() ? 0 : page->second;
}

void lay_out_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    lay_out(kMain, "main", kMainBase);
    lay_out(kSdk, "sdk", kSdkBase);
    g_lib = nx::GameLib{nx::kGameLibLayout, "orbel", &mod(kMain).info, &mod(kSdk).info};
  });
}

u64 module_base(Module m) { return m == kMain ? kMainBase : kSdkBase; }

}  // namespace

Code::Code(Module m, u64 offset, u64 count, Words words, const char* name, nx::HostFn body) {
  mod(m).code.push_back({offset, count, words, name ? name : "", body});
}

Function::Function(Module m, const char* name, nx::HostFn body, unsigned flags) {
  mod(m).fns.push_back({name, body, flags});
}

Import::Import(Module m, const char* name, u32 type, u8 symbol_type, s64 addend) {
  mod(m).imports.push_back({name, type, symbol_type, addend});
}

OwnSlot::OwnSlot(Module m, const char* name) {
  mod(m).imports.push_back({name, nx::kRelocJumpSlot, nx::kSymFunction, 0, true});
}

Data::Data(Module m, const char* name, std::string bytes, bool read_only) {
  mod(m).data.push_back({name, std::move(bytes), read_only});
}

Pointer::Pointer(Module m, const char* name, const char* target, s64 addend) {
  mod(m).pointers.push_back({name, target, addend});
}

const nx::GameLibHost* host() { return g_host; }

u64 address_of(Module m, const char* name) {
  lay_out_once();
  auto it = mod(m).defined.find(name);
  return it == mod(m).defined.end() ? 0 : module_base(m) + it->second;
}

u64 bss_of(Module m) {
  lay_out_once();
  return module_base(m) + mod(m).info.bss_offset;
}

u64 slot_of(Module m, const char* import_name) {
  lay_out_once();
  auto it = mod(m).slots.find(import_name);
  if (it == mod(m).slots.end()) broken(std::string("no import ") + import_name);
  return module_base(m) + it->second;
}

u64 resolved(Module m, const char* import_name) {
  u64 word;
  std::memcpy(&word, reinterpret_cast<const void*>(slot_of(m, import_name)), 8);
  return word;
}

void call(CPU& cpu, u64 target) { g_host->call(cpu, target); }

u64 call_import(CPU& cpu, Module m, const char* import_name, u64 x0, u64 x1) {
  cpu.x[0] = x0;
  cpu.x[1] = x1;
  call(cpu, resolved(m, import_name));
  return cpu.x[0];
}

void svc(CPU& cpu, u32 number, u64 pc) { g_host->svc(cpu, number, pc); }

}  // namespace guest

extern "C" __attribute__((visibility("default"))) const nx::GameLib* nx_gamelib_bind(const nx::GameLibHost* host) {
  guest::lay_out_once();
  if (host) guest::g_host = host;
  return &guest::g_lib;
}

// The module images the setup step would write; the test fixture saves them.
extern "C" __attribute__((visibility("default"))) const unsigned char* nx_gamelib_image(const char* module,
                                                                                     unsigned long long* size) {
  guest::lay_out_once();
  guest::Module m = std::strcmp(module, "main") == 0 ? guest::kMain : guest::kSdk;
  *size = guest::mod(m).image.size();
  return guest::mod(m).image.data();
}
