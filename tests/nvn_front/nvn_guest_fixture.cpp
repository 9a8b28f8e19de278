#include "tests/nvn_front/nvn_guest_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/gamelib.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

namespace nvn_test {

namespace {

const nx::GameLib* g_lib = nullptr;

nx::u64 symbol_of(const nx::ModuleInfo* m, const char* name) {
  for (nx::u64 i = 0; i < m->symbol_count; ++i)
    if (!m->symbols[i].undefined && std::strcmp(m->symbols[i].name, name) == 0) return m->base + m->symbols[i].value;
  ADD_FAILURE() << "no symbol " << name << " in " << m->name;
  return 0;
}

}  // namespace

const std::string& load_game() {
  static nx::test::TempDir dir;
  static bool loaded = [] {
    nx::test::write_game_data(dir.path());
    setenv("NX_DATA_ROOT", dir.path().c_str(), 1);
    setenv("NX_LOG", (dir.path() + "/nx.log").c_str(), 1);
    nx::memory_init();
    g_lib = nx::game_lib();
    const nx::ModuleInfo* infos[] = {g_lib->main, g_lib->sdk};
    nx::load_modules(infos, 2, dir.path() + "/analysis");
    return true;
  }();
  (void)loaded;
  return dir.path();
}

nx::u64 main_symbol(const char* name) { return symbol_of(g_lib->main, name); }
nx::u64 sdk_symbol(const char* name) { return symbol_of(g_lib->sdk, name); }

nx::CPU fresh_cpu() {
  load_game();
  nx::CPU cpu{};
  cpu.sp = nx::kernel_alloc(0x10000, 16) + 0x10000;
  return cpu;
}

nx::u64 guest_block(nx::u64 size) {
  load_game();
  return nx::kernel_alloc(size, 16);
}

nx::u64 nvn_call(const char* name, std::initializer_list<nx::u64> args) {
  nx::CPU cpu = fresh_cpu();
  cpu.x[0] = reinterpret_cast<nx::u64>(name);
  int i = 1;
  for (nx::u64 a : args) cpu.x[i++] = a;
  nx::call(cpu, main_symbol("nvn_call"));
  return cpu.x[0];
}

}  // namespace nvn_test
