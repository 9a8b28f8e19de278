// Loader edge cases on small hand-made modules, and the checks on tables that
// come from files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "tests/support/child.h"

namespace {

using nx::CPU;
using nx::u64;

void fn(CPU&) {}
void other_fn(CPU&) {}

// A hand-made module at a base of its own above the synthetic game's.
struct Made {
  nx::ModuleInfo info{};
  std::vector<nx::ModuleFunction> functions;
  std::vector<nx::ModuleReloc> relocs;
  std::vector<nx::ModuleSymbol> symbols;
  nx::test::TempDir dir;

  Made(const char* name, u64 base) {
    info.name = name;
    info.base = base;
    info.text_size = 0x20000;
    info.rodata_offset = 0x20000;
    info.data_offset = 0x20000;
    info.data_size = 0x100;
    info.bss_offset = 0x20100;
    info.bss_size = 0x100;
  }
  // Writes an image of the given length (default: exactly the data end) and loads.
  void load(long length = -1) {
    info.functions = functions.data();
    info.function_count = functions.size();
    info.relocs = relocs.data();
    info.reloc_count = relocs.size();
    info.symbols = symbols.data();
    info.symbol_count = symbols.size();
    if (length < 0) length = long(info.data_offset + info.data_size);
    nx::test::write_file(dir / (std::string(info.name) + ".bin"), std::string(size_t(length), 'i'));
    const nx::ModuleInfo* infos[] = {&info};
    nx::load_modules(infos, 1, dir.path());
  }
  u64 word(u64 off) const {
    u64 w;
    std::memcpy(&w, reinterpret_cast<const void*>(info.base + off), 8);
    return w;
  }
};

class Edge : public ::testing::Test {
 protected:
  void SetUp() override { nx::memory_init(); }
};

TEST_F(Edge, DescribeUsesTheNearestFunctionSymbolWithin0xFFFF) {
  Made& m = *new Made("desc", 0x4010000000);  // loaded modules stay for the process
  m.functions = {{0, fn}};
  m.symbols = {{"far_fn", 0x0, 0, nx::kSymFunction, 1, 0, {}},
               {"alias_fn", 0x0, 0, nx::kSymFunction, 1, 0, {}},    // equal value: the first wins
               {"obj", 0x8000, 0, nx::kSymObject, 1, 0, {}},        // not a function
               {"imported", 0x9000, 0, nx::kSymFunction, 1, 1, {}}, // not defined
               {"late_fn", 0x12000, 0, nx::kSymFunction, 0, 0, {}}};
  m.load();
  std::filesystem::remove_all(m.dir.path());  // the module stays, its image file need not
  EXPECT_EQ(nx::describe(0x4010000000 + 0x10000), "desc+10000 (far_fn+10000)");
  EXPECT_EQ(nx::describe(0x4010000000 + 0xFFFF), "desc+ffff (far_fn+ffff)");
  EXPECT_EQ(nx::describe(0x4010000000 + 0x8004), "desc+8004 (far_fn+8004)");
  EXPECT_EQ(nx::describe(0x4010000000 + 0x10001), "desc+10001");
  EXPECT_EQ(nx::describe(0x4010000000 + 0x12004), "desc+12004 (late_fn+4)");
  // A local symbol is not exported.
  EXPECT_EQ(nx::find_symbol("late_fn"), 0u);
  EXPECT_EQ(nx::find_symbol("far_fn"), 0x4010000000u);
}

TEST_F(Edge, LongerImageLoadsAndOtherRelocationTypesAreSkipped) {
  Made& m = *new Made("longer", 0x4011000000);
  m.symbols = {{"ext", 0, 0, nx::kSymObject, 1, 1, {}}};
  m.relocs = {{0x20000, 1024, 0, 5}, {0x20008, nx::kRelocRelative, 0, 0x40}};
  testing::internal::CaptureStderr();
  m.load(0x20100 + 64);
  std::filesystem::remove_all(m.dir.path());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("longer: relocation type 1024 at 20000 not handled"), std::string::npos) << err;
  EXPECT_EQ(m.word(0x20000), 0x6969696969696969u);  // left as the image had it
  EXPECT_EQ(m.word(0x20008), 0x4011000040u);
  EXPECT_EQ(m.word(0x20100), 0u);  // bss: nothing past the data end was read
}

using EdgeDeath = Edge;

TEST_F(EdgeDeath, ShortOrMissingImageIsFatal) {
  Made m("short", 0x4012000000);
  EXPECT_EXIT(m.load(0x200FF), ::testing::ExitedWithCode(1),
              "FATAL: " + m.dir.path() + "/short.bin: expected 20100 bytes");
  const nx::ModuleInfo* infos[] = {&m.info};
  EXPECT_EXIT(nx::load_modules(infos, 1, m.dir / "nowhere"), ::testing::ExitedWithCode(1),
              "FATAL: missing " + m.dir.path() + "/nowhere/short.bin \\(run tools/nso2bin.py\\)");
}

// Tables and descriptors from files are checked before anything is written.
TEST_F(EdgeDeath, BrokenTablesStopCleanlyNamingTheModule) {
  {
    Made m("badfn", 0x4013000000);
    m.functions = {{0x20000, fn}};
    EXPECT_EXIT(m.load(), ::testing::ExitedWithCode(1), "FATAL: badfn: function offset 20000 lies outside the text");
  }
  {
    Made m("badreloc", 0x4013000000);
    m.relocs = {{0x20FFC, nx::kRelocRelative, 0, 0}};  // the word would end past the image
    EXPECT_EXIT(m.load(), ::testing::ExitedWithCode(1),
                "FATAL: badreloc: relocation at 20ffc lies outside the module");
    m.relocs = {{~0ull - 3, nx::kRelocRelative, 0, 0}};
    EXPECT_EXIT(m.load(), ::testing::ExitedWithCode(1), "FATAL: badreloc: relocation at fffffffffffffffc lies");
  }
  {
    Made m("badsym", 0x4013000000);
    m.symbols = {{"one", 0, 0, nx::kSymFunction, 1, 1, {}}};
    m.relocs = {{0x20000, nx::kRelocAbs64, 5, 0}};
    EXPECT_EXIT(m.load(), ::testing::ExitedWithCode(1), "FATAL: badsym: relocation at 20000 names symbol 5 of 1");
  }
  {
    Made m("badbase", 0x3FFFFF0000);
    EXPECT_EXIT(m.load(), ::testing::ExitedWithCode(1),
                "FATAL: badbase: base 3fffff0000 \\(\\+21000\\) lies outside the modules region");
    m.info.base = 0x4020000000 - 0x20000;  // runs past the region's end
    EXPECT_EXIT(m.load(), ::testing::ExitedWithCode(1), "FATAL: badbase: base 401ffe0000 \\(\\+21000\\)");
  }
  {
    Made m("badseg", 0x4013000000);
    m.info.data_size = 0x10000;  // initialised data past the image size
    EXPECT_EXIT(m.load(), ::testing::ExitedWithCode(1), "FATAL: badseg: a segment lies outside the module image");
  }
}

// Images over each other would overwrite each other's bytes: the second is refused,
// naming both; images that only touch load.
TEST_F(EdgeDeath, OverlappingModulesAreFatalNamingBoth) {
  Made a("first", 0x4014000000), b("second", 0x4014020000), c("third", 0x4014021000);
  EXPECT_EXIT(
      {
        a.load();
        b.load();
      },
      ::testing::ExitedWithCode(1),
      "FATAL: modules first \\(4014000000\\+21000\\) and second \\(4014020000\\+21000\\) overlap");
  EXPECT_EXIT(
      {
        a.load();
        c.load();
        std::exit(nx::module_at(0x4014021000)->info == &c.info ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        c.load();
        b.load();  // begins below the earlier module and runs into it
      },
      ::testing::ExitedWithCode(1),
      "FATAL: modules third \\(4014021000\\+21000\\) and second \\(4014020000\\+21000\\) overlap");
}

// A text size that is not a multiple of 4 keeps a slot for its last, partial
// instruction (the table was once a slot short and the loader wrote past its end).
TEST(FunctionTable, CoversAPartialLastInstruction) {
  struct Case {
    u64 text_size, offset;
  };
  for (Case c : {Case{6, 4}, Case{0x107, 0x106}, Case{3, 2}, Case{0x20006, 0x20005}, Case{8, 4}}) {
    SCOPED_TRACE(c.text_size);
    nx::ModuleFunction functions[] = {{0, fn}, {c.offset, other_fn}};
    nx::ModuleInfo info{};
    info.name = "partial";
    info.text_size = c.text_size;
    info.functions = functions;
    info.function_count = c.offset / 4 ? 2 : 1;
    nx::HostFn* table = nx::function_table(info);
    EXPECT_EQ(table[0], &fn);
    if (c.offset / 4) {
      EXPECT_EQ(table[c.offset / 4], &other_fn);
    }
    std::free(table);  // a loaded module's table lives for the process; this one does not
  }
}

}  // namespace
