#include "tests/hid_vi/guest_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/gamelib.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/thread.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

namespace hid_test {

namespace {

const nx::GameLib* g_lib = nullptr;

void load() {
  static nx::test::TempDir dir;
  static bool loaded = [] {
    nx::test::write_game_data(dir.path());
    setenv("NX_DATA_ROOT", dir.path().c_str(), 1);
    setenv("NX_LOG", (dir.path() + "/nx.log").c_str(), 1);
    nx::memory_init();
    g_lib = nx::game_lib();
    const nx::ModuleInfo* infos[] = {g_lib->main, g_lib->sdk};
    nx::load_modules(infos, 2, dir.path() + "/analysis");
    nx::create_main_thread(0x40000);
    return true;
  }();
  (void)loaded;
}

nx::u64 routine_address(const char* name) {
  const nx::ModuleInfo* m = g_lib->main;
  for (nx::u64 i = 0; i < m->symbol_count; ++i)
    if (!m->symbols[i].undefined && std::strcmp(m->symbols[i].name, name) == 0) return m->base + m->symbols[i].value;
  ADD_FAILURE() << "no routine " << name;
  return 0;
}

nx::u64 run_at(nx::u64 target, std::initializer_list<nx::u64> args) {
  nx::CPU& cpu = guest_cpu();
  unsigned i = 0;
  for (nx::u64 a : args) cpu.x[i++] = a;
  nx::call(cpu, target);
  return cpu.x[0];
}

}  // namespace

nx::CPU& guest_cpu() {
  load();
  return *nx::current_cpu();
}

nx::u64 run(const char* routine, std::initializer_list<nx::u64> args) {
  load();
  return run_at(routine_address(routine), args);
}

nx::u64 run_hle(const char* symbol, std::initializer_list<nx::u64> args) {
  load();
  return run_at(nx::hle_address(symbol), args);
}

nx::u64 guest_block(nx::u64 size) {
  load();
  return nx::kernel_alloc(size, 16);
}

nx::u64 guest_word(nx::u32 value) {
  nx::u64 a = guest_block(4);
  std::memcpy(reinterpret_cast<void*>(a), &value, 4);
  return a;
}

}  // namespace hid_test
