// Module loading and linking: images at their fixed guest addresses, the
// per-instruction tables, exports and relocations.
#include "runtime/loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/loader_aspect.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx {

FastModule g_fast[4];
u64 g_fast_count = 0;

namespace {

std::vector<LoadedModule> g_modules;
std::unordered_map<std::string, u64> g_exports;

using ull = unsigned long long;

u64 page_up(u64 v) { return (v + 0xFFF) & ~u64(0xFFF); }

// True when [off, off+size) lies inside [0, limit) without wrapping.
bool inside(u64 off, u64 size, u64 limit) { return off <= limit && size <= limit - off; }

// The descriptor comes from a file-built library: check what the loader will write
// or index before touching memory, so a bad table stops cleanly.
u64 check_layout(const ModuleInfo& m) {
  const char* name = m.name;
  u64 bss_end = m.bss_offset + m.bss_size;
  if (bss_end < m.bss_offset || bss_end > kModulesSize)
    fatal("%s: image size %llx+%llx is out of range", name, (ull)m.bss_offset, (ull)m.bss_size);
  u64 size = page_up(bss_end);
  if (m.base < kModulesBase || !inside(m.base - kModulesBase, size, kModulesSize))
    fatal("%s: base %llx (+%llx) lies outside the modules region", name, (ull)m.base, (ull)size);
  if (!inside(m.text_offset, m.text_size, size) || !inside(0, m.text_size, size) ||
      !inside(m.rodata_offset, m.rodata_size, size) || !inside(m.data_offset, m.data_size, size) ||
      m.data_offset > size)
    fatal("%s: a segment lies outside the module image (%llx bytes)", name, (ull)size);
  if ((m.function_count && !m.functions) || (m.reloc_count && !m.relocs) ||
      (m.symbol_count && !m.symbols))
    fatal("%s: a module table is missing", name);
  for (u64 i = 0; i < m.function_count; ++i) {
    u64 off = m.functions[i].offset & ~u64(3);
    if (off >= m.text_size) fatal("%s: function offset %llx lies outside the text", name, (ull)off);
  }
  return size;
}

void load_one(const ModuleInfo& m, const std::string& dir) {
  if (!m.name || !*m.name) fatal("a module descriptor has no name");
  u64 size = check_layout(m);
  // Two images over each other would overwrite each other's code and relocations.
  for (const LoadedModule& o : g_modules)
    if (m.base < o.base + o.image_size && o.base < m.base + size)
      fatal("modules %s (%llx+%llx) and %s (%llx+%llx) overlap", o.info->name, (ull)o.base,
            (ull)o.image_size, m.name, (ull)m.base, (ull)size);
  if (!commit(m.base, size)) fatal("cannot commit module %s", m.name);

  std::string path = dir + "/" + m.name + ".bin";
  FILE* f = plat::fopen_utf8(path, "rb");
  if (!f) fatal("missing %s (run tools/nso2bin.py)", path.c_str());
  u64 length = m.data_offset + m.data_size;
  u64 got = length ? std::fread(reinterpret_cast<void*>(m.base), 1, length, f) : 0;
  std::fclose(f);
  if (got < length) fatal("%s: expected %llx bytes", path.c_str(), (ull)length);
  terrain_aspect_test(m, length, game::kTerrainAspectSites, std::size(game::kTerrainAspectSites));

  vm_set(m.base + m.text_offset, m.text_size, kMemCode, kPermR | kPermX);
  vm_set(m.base + m.rodata_offset, m.rodata_size, kMemCode, kPermR);
  vm_set(m.base + m.data_offset, size - m.data_offset, kMemCodeData, kPermR | kPermW);

  HostFn* table = function_table(m);
  g_modules.push_back(LoadedModule{&m, m.base, size, table});
  if (g_fast_count < 4) g_fast[g_fast_count++] = FastModule{m.base, m.text_size, table};

  for (u64 i = 0; i < m.symbol_count; ++i) {
    const ModuleSymbol& s = m.symbols[i];
    if (s.undefined || !s.name || !*s.name || !s.binding) continue;
    g_exports.emplace(s.name, m.base + s.value);
  }
  log("loaded %s at %llx (%llu functions, %llu relocs)", m.name, (ull)m.base, (ull)m.function_count,
      (ull)m.reloc_count);
}

struct LinkCounts {
  size_t hle = 0, across = 0, unresolved = 0;
};

u64 resolve(const LoadedModule& lm, const ModuleSymbol& s, LinkCounts& n) {
  const char* name = s.name ? s.name : "";
  if ((s.type == kSymFunction || s.undefined) && *name && hle_lookup(name)) {
    ++n.hle;
    return hle_address_or(name, missing_stub);
  }
  if (auto it = g_exports.find(name); *name && it != g_exports.end() && it->second) {
    ++n.across;
    return it->second;
  }
  if (!s.undefined && lm.base + s.value) return lm.base + s.value;
  ++n.unresolved;
  if ((s.type == kSymNone || s.type == kSymFunction) && *name) return hle_address_or(name, missing_stub);
  return 0;
}

void link_all() {
  LinkCounts n;
  for (const LoadedModule& lm : g_modules) {
    const ModuleInfo& m = *lm.info;
    for (u64 i = 0; i < m.reloc_count; ++i) {
      const ModuleReloc& r = m.relocs[i];
      if (r.type != kRelocRelative && r.type != kRelocAbs64 && r.type != kRelocGlobDat &&
          r.type != kRelocJumpSlot) {
        log("%s: relocation type %u at %llx not handled", m.name, r.type, (ull)r.offset);
        continue;
      }
      if (!inside(r.offset, 8, lm.image_size))
        fatal("%s: relocation at %llx lies outside the module", m.name, (ull)r.offset);
      u64 value;
      if (r.type == kRelocRelative) {
        value = lm.base + u64(r.addend);
      } else {
        if (r.symbol >= m.symbol_count)
          fatal("%s: relocation at %llx names symbol %u of %llu", m.name, (ull)r.offset, r.symbol,
                (ull)m.symbol_count);
        value = resolve(lm, m.symbols[r.symbol], n) + u64(r.addend);
      }
      std::memcpy(reinterpret_cast<void*>(lm.base + r.offset), &value, 8);
    }
  }
  log("linked: %zu to HLE, %zu across modules, %zu unresolved", n.hle, n.across, n.unresolved);
}

}  // namespace

HostFn* function_table(const ModuleInfo& m) {
  // A text size that is not a multiple of 4 still gets a slot for its last, partial
  // instruction: dispatch indexes by (address - base) / 4 for every text byte.
  u64 slots = (m.text_size + 3) / 4;
  auto* table = static_cast<HostFn*>(std::calloc(slots ? slots : 1, sizeof(HostFn)));
  if (!table) fatal("cannot allocate the function table of %s", m.name);
  for (u64 i = 0; i < m.function_count; ++i) table[(m.functions[i].offset & ~u64(3)) / 4] = m.functions[i].fn;
  return table;
}

void load_modules(const ModuleInfo* const* infos, u64 count, const std::string& dir) {
  for (u64 i = 0; i < count; ++i) {
    if (!infos[i]) fatal("module %llu has no descriptor", (ull)i);
    load_one(*infos[i], dir);
  }
  link_all();
}

const LoadedModule* module_at(u64 addr) {
  for (const LoadedModule& m : g_modules)
    if (addr - m.base < m.image_size) return &m;
  return nullptr;
}

u64 find_symbol(const char* name) {
  if (!name) return 0;
  auto it = g_exports.find(name);
  return it == g_exports.end() ? 0 : it->second;
}

const char* describe(u64 addr, char* buf, size_t size) {
  if (addr - kThunkBase < kThunkSize) {
    const char* name = thunk_name(addr);
    std::snprintf(buf, size, "hle:%s", name ? name : "?");
  } else if (const LoadedModule* lm = module_at(addr)) {
    const ModuleInfo& m = *lm->info;
    u64 d = addr - lm->base;
    const ModuleSymbol* best = nullptr;
    for (u64 i = 0; i < m.symbol_count; ++i) {
      const ModuleSymbol& s = m.symbols[i];
      if (s.type != kSymFunction || s.undefined || s.value > d) continue;
      if (!best || s.value > best->value) best = &s;
    }
    // Up to 64 KiB past the symbol still names it (0x10000 does, 0x10001 does not).
    if (best && d - best->value <= 0x10000)
      std::snprintf(buf, size, "%s+%llx (%s+%llx)", m.name, (ull)d, best->name ? best->name : "?",
                    (ull)(d - best->value));
    else
      std::snprintf(buf, size, "%s+%llx", m.name, (ull)d);
  } else {
    std::snprintf(buf, size, "%llx", (ull)addr);
  }
  return buf;
}

std::string describe(u64 addr) {
  char buf[512];
  return describe(addr, buf, sizeof buf);
}

}  // namespace nx
