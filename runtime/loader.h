// The two guest modules: their descriptors from the game library, the loader's
// records, and naming of guest addresses.
#pragma once
#include <cstddef>
#include <string>

#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nx {

// One guest function entry and its recompiled body.
struct ModuleFunction {
  u64 offset;  // from the module base; multiple of 4, inside the text
  HostFn fn;
};
static_assert(sizeof(ModuleFunction) == 16);

// One relocation (AArch64 ELF types).
struct ModuleReloc {
  u64 offset;  // of the 64-bit word to patch, from the module base
  u32 type;
  u32 symbol;  // index into the symbol table
  s64 addend;
};
static_assert(sizeof(ModuleReloc) == 24);

enum : u32 {
  kRelocAbs64 = 257,
  kRelocGlobDat = 1025,
  kRelocJumpSlot = 1026,
  kRelocRelative = 1027,
};

struct ModuleSymbol {
  const char* name;
  u64 value;    // offset from the module base
  u64 size;     // not read
  u8 type;      // 0 none, 1 object, 2 function
  u8 binding;   // 0 local, else global or weak
  u8 undefined; // non-zero: imported
  u8 pad[5];
};
static_assert(sizeof(ModuleSymbol) == 32);

enum : u8 { kSymNone = 0, kSymObject = 1, kSymFunction = 2 };

// A module descriptor as the game library supplies it (read-only here).
struct ModuleInfo {
  const char* name;  // "main" or "sdk"; also the image file's stem
  u64 base;
  u64 text_offset, text_size;
  u64 rodata_offset, rodata_size;
  u64 data_offset, data_size;  // data_size: initialised bytes present in the image file
  u64 bss_offset, bss_size;
  const ModuleFunction* functions;
  u64 function_count;
  const ModuleReloc* relocs;
  u64 reloc_count;
  const ModuleSymbol* symbols;
  u64 symbol_count;
  const u64* init_array;  // offsets of the module's constructors
  u64 init_count;
  u64 reserved[2];
  u64 frame_step_offset;  // the frame-step page, 0 when absent
};
static_assert(sizeof(ModuleInfo) == 168);
static_assert(offsetof(ModuleInfo, functions) == 80);
static_assert(offsetof(ModuleInfo, relocs) == 96);
static_assert(offsetof(ModuleInfo, symbols) == 112);
static_assert(offsetof(ModuleInfo, init_array) == 128);
static_assert(offsetof(ModuleInfo, frame_step_offset) == 160);

// The loader's record of a loaded module.
struct LoadedModule {
  const ModuleInfo* info;
  u64 base;
  u64 image_size;  // bss end rounded up to 4 KiB
  HostFn* table;   // one slot per 4-byte instruction of the text
};

// What call dispatch scans first: the first four loaded modules.
struct FastModule {
  u64 base;
  u64 text_size;
  HostFn* table;
};
extern FastModule g_fast[4];
extern u64 g_fast_count;

// A module's per-instruction table (never freed): one slot per 4 bytes of its text,
// holding the recompiled function that begins there. The descriptor's functions must
// already be checked to lie inside the text.
HostFn* function_table(const ModuleInfo& m);

// Loads the modules in order from "<dir>/<name>.bin", then links them all.
void load_modules(const ModuleInfo* const* infos, u64 count, const std::string& dir);

// The first loaded module whose image holds addr, or null.
const LoadedModule* module_at(u64 addr);

// The exported address of a symbol, or 0.
u64 find_symbol(const char* name);

// A readable name for a guest address: "hle:<name>", "<module>+<off> (<sym>+<off>)",
// "<module>+<off>" or hexadecimal.
std::string describe(u64 addr);
// The same into `buf` (cut to size), for crash reports: never allocates. Returns buf.
const char* describe(u64 addr, char* buf, size_t size);

}  // namespace nx
