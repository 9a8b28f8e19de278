// The game library: found, loaded and bound to the runtime's entry points.
#pragma once
#include <string>
#include <vector>

#include "platform/os/library.h"
#include "runtime/cpu.h"
#include "runtime/loader.h"
#include "runtime/types.h"

namespace nx {

// Both sides compare this whole word; it names the interface version and the sizes
// of CPU, ModuleInfo and one function-table entry.
constexpr u64 kGameLibLayout = 0x000100034000A810ull;

// The entry points recompiled code calls, in the order the library expects.
struct GameLibHost {
  u64 layout;
  void (*call)(CPU&, u64 target);
  void (*unimpl)(CPU&, u64 pc, const char* text);
  void (*svc)(CPU&, u32 number, u64 pc);
  u64 (*mrs)(CPU&, u32 id);
  void (*msr)(CPU&, u32 id, u64 value);
  void (*trace_sp)(CPU&, u64 value);
};
static_assert(sizeof(GameLibHost) == 56);

// The library's descriptor; owned by the library, never freed.
struct GameLib {
  u64 layout;
  const char* name;  // the game's short name
  const ModuleInfo* main;
  const ModuleInfo* sdk;
};
static_assert(sizeof(GameLib) == 32);

// The library's one export: binds with a host table, or only describes itself (null).
using GameLibBind = const GameLib* (*)(const GameLibHost* host);

// Entry points that other parts of the runtime provide.
void svc(CPU& cpu, u32 number, u64 pc);
u64 mrs(CPU& cpu, u32 id);
void msr(CPU& cpu, u32 id, u64 value);

// The folder of the running executable without the trailing separator; "." if unknown.
std::string program_dir();
// The candidate library paths, in search order.
std::vector<std::string> places();
// The first candidate that opens for reading, or "".
std::string game_lib_path();
// Loads the library and returns its nx_gamelib_bind, or null with a reason in error.
GameLibBind open_library(const std::string& path, std::string& error, plat::Library* handle);
// Finds, loads and binds the library, or stops the program.
const GameLib* load();
// The bound descriptor; the first call runs load().
const GameLib* game_lib();
// Checks a library file without binding it; on false, error holds a one-line reason.
bool probe_game_lib(const std::string& path, std::string& error);

}  // namespace nx
