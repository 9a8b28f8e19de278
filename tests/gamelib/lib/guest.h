// The synthetic game library: hand-written guest functions in the shape of
// recompiled ones (void(nx::CPU&)), laid out into a "main" and an "sdk" module.
//
// Add a guest function from any .cpp file in this folder:
//
//   GUEST_FUNCTION(guest::kMain, "my_entry", my_entry) {
//     cpu.x[0] = guest::call_import(cpu, guest::kMain, "sdk_add", cpu.x[0], 1);
//   }
//   GUEST_IMPORT(guest::kMain, "sdk_add");  // a relocated slot the loader links
//
// Every name is exported (a global function symbol) unless flagged kLocal; kCtor
// also lists it in the module's constructors. Offsets are given out in name order,
// so the layout does not depend on the order of files.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/gamelib.h"

namespace guest {

using nx::CPU;
using nx::s64;
using nx::u32;
using nx::u64;
using nx::u8;

enum Module { kMain = 0, kSdk = 1 };

constexpr u64 kMainBase = 0x4000000000;
constexpr u64 kSdkBase = 0x4008000000;
constexpr u64 kFunctionStride = 0x20;  // guest bytes per function: entry + 4 is inside it

enum Flags : unsigned { kLocal = 1, kCtor = 2 };

// Static registrations (any file, any order).
struct Function {
  Function(Module m, const char* name, nx::HostFn body, unsigned flags = 0);
};
// An undefined symbol and the slot word its relocation writes (S + addend).
struct Import {
  Import(Module m, const char* name, u32 type = nx::kRelocJumpSlot, u8 symbol_type = nx::kSymFunction,
         s64 addend = 0);
};
// A slot word whose relocation names the function this module itself defines under
// `name` (a defined symbol, not an undefined one); linked like an import.
struct OwnSlot {
  OwnSlot(Module m, const char* name);
};
// Bytes in read-only or writable data, exported as an object symbol.
struct Data {
  Data(Module m, const char* name, std::string bytes, bool read_only);
};
// A writable word, exported as name, that a relative relocation points at target
// (a function or data item of the same module) plus addend.
struct Pointer {
  Pointer(Module m, const char* name, const char* target, s64 addend = 0);
};

// Machine code at a fixed text offset, for runtime code that reads a module's
// instructions (its start-up routine at +0x30). `words` makes `count` instruction
// words once the layout is known (offset_of gives a defined name's module offset);
// with a body, a function entry of that name stands at the offset too. Named
// functions are laid out after the last such block.
struct Code {
  using Words = std::vector<u32> (*)(u64 offset, const std::function<u64(const char*)>& offset_of);
  Code(Module m, u64 offset, u64 count, Words words, const char* name = nullptr, nx::HostFn body = nullptr);
};

// After binding: the host table the runtime passed.
const nx::GameLibHost* host();
// The guest address of a function or data item the module defines (0 if none).
u64 address_of(Module m, const char* name);
// The guest address of a module's bss (zeroed at load, 0x1000 bytes).
u64 bss_of(Module m);
// The guest address of an import's slot, and the value the loader linked into it.
u64 slot_of(Module m, const char* import_name);
u64 resolved(Module m, const char* import_name);

// Calls through the runtime, as recompiled code does.
void call(CPU& cpu, u64 target);
u64 call_import(CPU& cpu, Module m, const char* import_name, u64 x0 = 0, u64 x1 = 0);
void svc(CPU& cpu, u32 number, u64 pc = 0);
// Calls target with up to eight integer arguments in x0.. and three floats in s0..;
// returns x0. float_result reads s0.
u64 call_with(CPU& cpu, u64 target, std::initializer_list<u64> ints, std::initializer_list<float> floats = {});
// The same with more than eight integer arguments: all eight registers, then `stack`
// at sp+0, sp+8, ... below the caller's stack pointer, which is restored after.
u64 call_with_stack(CPU& cpu, u64 target, std::initializer_list<u64> ints, std::initializer_list<u64> stack);
float float_result(const CPU& cpu);
float float_arg(const CPU& cpu, unsigned index);
void set_float_result(CPU& cpu, float value);

}  // namespace guest

#define GUEST_CAT2(a, b) a##b
#define GUEST_CAT(a, b) GUEST_CAT2(a, b)

// Defines a guest function body `void ident(nx::CPU& cpu)` and registers it.
#define GUEST_FUNCTION_FLAGS(module, symbol, ident, flags)              \
  static void ident(nx::CPU& cpu);                                      \
  static ::guest::Function GUEST_CAT(ident, _reg)(module, symbol, ident, flags); \
  static void ident([[maybe_unused]] nx::CPU& cpu)
#define GUEST_FUNCTION(module, symbol, ident) GUEST_FUNCTION_FLAGS(module, symbol, ident, 0)

#define GUEST_CODE(module, ...) static ::guest::Code GUEST_CAT(guest_code_, __LINE__)(module, __VA_ARGS__)
#define GUEST_IMPORT(module, ...) static ::guest::Import GUEST_CAT(guest_import_, __LINE__)(module, __VA_ARGS__)
#define GUEST_OWN_SLOT(module, ...) static ::guest::OwnSlot GUEST_CAT(guest_own_slot_, __LINE__)(module, __VA_ARGS__)
#define GUEST_DATA(module, ...) static ::guest::Data GUEST_CAT(guest_data_, __LINE__)(module, __VA_ARGS__)
#define GUEST_POINTER(module, ...) static ::guest::Pointer GUEST_CAT(guest_ptr_, __LINE__)(module, __VA_ARGS__)
