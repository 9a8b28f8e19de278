// Loading and linking the synthetic game's two modules from a data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/gamelib.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

namespace {

using nx::CPU;
using nx::u64;

void host_replacement(CPU& cpu) { cpu.x[0] = 0x600D; }
nx::HleRegistrar reg_replaceable("sdk_replaceable", nx::hle_fn<host_replacement>);

std::string g_load_log;

// Binds the library from a fresh data folder and loads both modules, once per process.
const nx::GameLib* load_synthetic() {
  static const nx::GameLib* lib = [] {
    static nx::test::TempDir dir;
    nx::test::write_game_data(dir.path());
    setenv("NX_DATA_ROOT", dir.path().c_str(), 1);
    nx::memory_init();
    testing::internal::CaptureStderr();
    const nx::GameLib* l = nx::game_lib();
    const nx::ModuleInfo* infos[] = {l->main, l->sdk};
    nx::load_modules(infos, 2, dir.path() + "/analysis");
    g_load_log = testing::internal::GetCapturedStderr();
    return l;
  }();
  return lib;
}

// The guest address of a symbol a module defines.
u64 symbol(const nx::ModuleInfo* m, const char* name) {
  for (u64 i = 0; i < m->symbol_count; ++i)
    if (!m->symbols[i].undefined && std::strcmp(m->symbols[i].name, name) == 0) return m->base + m->symbols[i].value;
  ADD_FAILURE() << "no symbol " << name << " in " << m->name;
  return 0;
}

// The word a module's relocation wrote for an import.
u64 slot(const nx::ModuleInfo* m, const char* import) {
  for (u64 i = 0; i < m->reloc_count; ++i) {
    const nx::ModuleReloc& r = m->relocs[i];
    if (r.type != nx::kRelocRelative && std::strcmp(m->symbols[r.symbol].name, import) == 0) {
      u64 word;
      std::memcpy(&word, reinterpret_cast<const void*>(m->base + r.offset), 8);
      return word;
    }
  }
  ADD_FAILURE() << "no import " << import << " in " << m->name;
  return 0;
}

class Synthetic : public ::testing::Test {
 protected:
  void SetUp() override { lib = load_synthetic(); }
  const nx::GameLib* lib = nullptr;
  CPU cpu{};
};

TEST_F(Synthetic, LoadingLogsEachModuleAndTheLinkSummary) {
  char line[200];
  std::snprintf(line, sizeof line, "loaded main at 4000000000 (%llu functions, %llu relocs)",
                (unsigned long long)lib->main->function_count, (unsigned long long)lib->main->reloc_count);
  EXPECT_NE(g_load_log.find(line), std::string::npos) << g_load_log;
  std::snprintf(line, sizeof line, "loaded sdk at 4008000000 (%llu functions, %llu relocs)",
                (unsigned long long)lib->sdk->function_count, (unsigned long long)lib->sdk->reloc_count);
  EXPECT_NE(g_load_log.find(line), std::string::npos) << g_load_log;
  // Other test folders add guest functions and imports: count what this library holds
  // (main: sdk_add, sdk_call_main across, sdk_replaceable to HLE, two unresolved;
  // sdk: shared_object and main_callback across, at the least).
  size_t hle = 0, across = 0, unresolved = 0;
  for (const nx::ModuleInfo* m : {lib->main, lib->sdk}) {
    for (u64 i = 0; i < m->reloc_count; ++i) {
      if (m->relocs[i].type == nx::kRelocRelative) continue;
      const nx::ModuleSymbol& s = m->symbols[m->relocs[i].symbol];
      if ((s.type == nx::kSymFunction || s.undefined) && nx::hle_lookup(s.name))
        ++hle;
      else if (nx::find_symbol(s.name))
        ++across;
      else if (s.undefined)
        ++unresolved;
    }
  }
  EXPECT_GE(hle, 1u);
  EXPECT_GE(across, 4u);
  EXPECT_GE(unresolved, 2u);
  std::snprintf(line, sizeof line, "linked: %zu to HLE, %zu across modules, %zu unresolved", hle, across, unresolved);
  EXPECT_NE(g_load_log.find(line), std::string::npos) << g_load_log;
  EXPECT_LT(g_load_log.find("game code: "), g_load_log.find("loaded main at"));
  EXPECT_LT(g_load_log.find("loaded main at"), g_load_log.find("loaded sdk at"));
}

TEST_F(Synthetic, CallsCrossModulesThroughRelocatedSlots) {
  cpu.x[0] = 21;
  nx::call(cpu, symbol(lib->main, "main_twice"));
  EXPECT_EQ(cpu.x[0], 42u);
  cpu.x[0] = 5;
  nx::call(cpu, symbol(lib->main, "main_round_trip"));  // main -> sdk -> main
  EXPECT_EQ(cpu.x[0], 1015u);
}

TEST_F(Synthetic, RegisteredNameWinsOverTheModulesOwnBody) {
  EXPECT_EQ(nx::describe(slot(lib->main, "sdk_replaceable")), "hle:sdk_replaceable");
  nx::call(cpu, symbol(lib->main, "main_call_replaceable"));
  EXPECT_EQ(cpu.x[0], 0x600Du);
  // Also where the relocation names the module's own definition of the function.
  EXPECT_EQ(nx::describe(slot(lib->sdk, "sdk_replaceable")), "hle:sdk_replaceable");
  cpu.x[0] = 0;
  nx::call(cpu, symbol(lib->sdk, "sdk_call_own_replaceable"));
  EXPECT_EQ(cpu.x[0], 0x600Du);
}

TEST_F(Synthetic, SymbolDefinedByBothModulesResolvesToMain) {
  u64 mains = symbol(lib->main, "shared_object");
  EXPECT_EQ(slot(lib->sdk, "shared_object"), mains);
  EXPECT_EQ(nx::find_symbol("shared_object"), mains);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mains), 8), "main-own");
  EXPECT_EQ(nx::find_symbol("sdk_add"), symbol(lib->sdk, "sdk_add"));
  EXPECT_EQ(nx::find_symbol("nx_nobody_provides"), 0u);
}

TEST_F(Synthetic, UnresolvedImportsBecomeStubOrZeroPlusAddend) {
  EXPECT_EQ(slot(lib->main, "nx_nobody_object"), 0x10u);
  EXPECT_EQ(nx::describe(slot(lib->main, "nx_nobody_provides")), "hle:nx_nobody_provides");
  testing::internal::CaptureStderr();
  nx::call(cpu, symbol(lib->main, "main_call_missing"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cpu.x[0], 0u);
  EXPECT_NE(err.find("missing import called: nx_nobody_provides (lr "), std::string::npos) << err;
}

TEST_F(Synthetic, RelativeRelocationPointsIntoTheModule) {
  u64 word;
  std::memcpy(&word, reinterpret_cast<const void*>(symbol(lib->main, "main_twice_ptr")), 8);
  EXPECT_EQ(word, symbol(lib->main, "main_twice"));
  cpu.x[0] = 4;
  nx::call(cpu, word);
  EXPECT_EQ(cpu.x[0], 8u);
}

TEST_F(Synthetic, MemoryMapAndModuleRecords) {
  const nx::ModuleInfo& m = *lib->main;
  nx::VmRegion text = nx::vm_query(m.base + m.text_offset);
  EXPECT_EQ(text.base, m.base + m.text_offset);
  EXPECT_EQ(text.size, m.text_size);
  EXPECT_EQ(text.state, 3u);
  EXPECT_EQ(text.perm, 5u);
  nx::VmRegion ro = nx::vm_query(m.base + m.rodata_offset);
  EXPECT_EQ(ro.state, 3u);
  EXPECT_EQ(ro.perm, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(symbol(lib->main, "greeting"))), "hello from the guest");
  nx::VmRegion data = nx::vm_query(m.base + m.data_offset);
  EXPECT_EQ(data.state, 4u);
  EXPECT_EQ(data.perm, 3u);
  const nx::LoadedModule* lm = nx::module_at(m.base + m.data_offset);
  ASSERT_NE(lm, nullptr);
  EXPECT_EQ(lm->info, &m);
  EXPECT_EQ(data.base + data.size, lm->base + lm->image_size);
  EXPECT_EQ(lm->image_size % 4096, 0u);
  EXPECT_EQ(nx::module_at(lib->sdk->base)->info, lib->sdk);
  EXPECT_EQ(nx::module_at(m.base + lm->image_size), nullptr);
}

TEST_F(Synthetic, DescribeNamesModuleOffsetAndNearestSymbol) {
  u64 f = symbol(lib->sdk, "sdk_add");
  char want[100];
  std::snprintf(want, sizeof want, "sdk+%llx (sdk_add+4)", (unsigned long long)(f + 4 - lib->sdk->base));
  EXPECT_EQ(nx::describe(f + 4), want);
  EXPECT_EQ(nx::describe(0x123456), "123456");
}

}  // namespace
