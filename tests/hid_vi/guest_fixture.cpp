/*
 * Loads the synthetic game and creates its main guest thread once per process, then lets tests
 * call main-module routines or replaced SDK functions on the current CPU and take guest memory.
 * Every public entry calls load() first, so any of them may be the first call. run and run_hle
 * share run_at, which places the arguments in x0 upward and returns x0.
 */
#include "tests/hid_vi/guest_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/thread.h"
#include "tests/support/loaded_game.h"

namespace hid_test {

namespace {

void load() {
  // A function-local static is initialised once, so later calls skip both loading and thread
  // creation.
  static bool loaded = [] {
    nx::test::load_synthetic_game();
    nx::create_main_thread(0x40000);
    return true;
  }();
  (void)loaded;
}

nx::u64 routine_address(const char* name) {
  nx::u64 a = nx::test::defined_symbol(nx::test::load_synthetic_game().lib->main, name);
  if (!a) ADD_FAILURE() << "no routine " << name;
  return a;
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
