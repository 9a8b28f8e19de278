// The synthetic game loaded into this test process, for folders that run its guest
// code directly. Header only: it needs nx_test_gamedata, which not every program that
// links the support library links.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/gamelib.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/types.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

namespace nx::test {

struct LoadedGame {
  std::string dir;  // the data folder
  const GameLib* lib = nullptr;
};

// Binds the synthetic library from a fresh data folder (NX_DATA_ROOT, and its log as
// NX_LOG unless one is set) and loads the main and SDK modules, once per process.
inline const LoadedGame& load_synthetic_game() {
  static TempDir dir;
  static const LoadedGame game = [] {
    write_game_data(dir.path());
    setenv("NX_DATA_ROOT", dir.path().c_str(), 1);
    // A test entry's own log stays the run's log: what the test reads is what was written.
    if (!std::getenv("NX_LOG")) setenv("NX_LOG", (dir.path() + "/nx.log").c_str(), 1);
    memory_init();
    LoadedGame g{dir.path(), game_lib()};
    const ModuleInfo* infos[] = {g.lib->main, g.lib->sdk};
    load_modules(infos, 2, dir.path() + "/analysis");
    return g;
  }();
  return game;
}

// The address of a defined symbol of `m`; 0 when it has none.
inline u64 defined_symbol(const ModuleInfo* m, const char* name) {
  for (u64 i = 0; i < m->symbol_count; ++i)
    if (!m->symbols[i].undefined && std::strcmp(m->symbols[i].name, name) == 0) return m->base + m->symbols[i].value;
  return 0;
}

}  // namespace nx::test
