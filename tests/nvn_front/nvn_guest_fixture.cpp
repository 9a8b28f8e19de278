/*
 * Gives tests access to the synthetic game's guest code. Every helper except count_of first makes
 * sure the game is loaded. The helpers hand out guest symbols, zeroed register files with a stack,
 * heap blocks and guard-backed pages. nvn_call builds on fresh_cpu and main_symbol to run the
 * game's own nvn_call entry. log_text reads the file named by NX_LOG.
 */
#include "tests/nvn_front/nvn_guest_fixture.h"

#include <gtest/gtest.h>

#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "tests/support/child.h"
#include "tests/support/loaded_game.h"

namespace nvn_test {

namespace {

nx::u64 symbol_of(const nx::ModuleInfo* m, const char* name) {
  nx::u64 a = nx::test::defined_symbol(m, name);
  // A missing symbol is recorded as a failure but not fatal, so the caller goes on with address 0.
  if (!a) ADD_FAILURE() << "no symbol " << name << " in " << m->name;
  return a;
}

}  // namespace

const std::string& load_game() { return nx::test::load_synthetic_game().dir; }

nx::u64 main_symbol(const char* name) { return symbol_of(nx::test::load_synthetic_game().lib->main, name); }
nx::u64 sdk_symbol(const char* name) { return symbol_of(nx::test::load_synthetic_game().lib->sdk, name); }

nx::CPU fresh_cpu() {
  load_game();
  nx::CPU cpu{};
  // The stack grows down, so sp starts at the top of the 64 KiB block, 16-byte aligned.
  cpu.sp = nx::kernel_alloc(0x10000, 16) + 0x10000;
  return cpu;
}

nx::u64 guest_block(nx::u64 size) {
  load_game();
  return nx::kernel_alloc(size, 16);
}

nx::u8* before_guard(nx::u64 size) {
  static nx::u64 next = nx::kHeapBase + 0x100000000;
  load_game();
  // Rounds up to whole 4 KiB pages: size 0x1801 takes 0x2000.
  const nx::u64 pages = (size + 0xFFF) & ~nx::u64(0xFFF);
  const nx::u64 base = next;
  // Leaves 0x10000 bytes uncommitted after each block as the guard.
  next += pages + 0x10000;
  EXPECT_TRUE(nx::commit(base, pages));
  nx::vm_set(base, pages, nx::kMemNormal, nx::kPermR | nx::kPermW);
  // Ends the block exactly at the page end, so the first byte past it is in the guard.
  return reinterpret_cast<nx::u8*>(base + pages - size);
}

nx::u64 nvn_call(const char* name, std::initializer_list<nx::u64> args) {
  nx::CPU cpu = fresh_cpu();
  // x0 carries a host pointer to the name and x1 onward the arguments, since the guest nvn_call
  // takes the name first.
  cpu.x[0] = reinterpret_cast<nx::u64>(name);
  int i = 1;
  for (nx::u64 a : args) cpu.x[i++] = a;
  nx::call(cpu, main_symbol("nvn_call"));
  return cpu.x[0];
}

std::string log_text() {
  load_game();
  const std::optional<std::string> path = nx::plat::env("NX_LOG");
  if (!path) ADD_FAILURE() << "NX_LOG is not set";
  return path ? nx::test::read_file(*path) : std::string();
}

nx::u64 count_of(const std::string& in, const std::string& text) {
  nx::u64 n = 0;
  // Searching again from at + 1 counts overlapping hits: "aa" occurs twice in "aaa".
  for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
  return n;
}

}  // namespace nvn_test
