// Boot's own pieces on hand-made modules: the system registers, the thread-local
// template search and the module initialisers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/boot.h"
#include "runtime/gamelib.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/tls_template.h"
#include "tests/support/child.h"

namespace {

using nx::CPU;
using nx::u32;
using nx::u64;

// The page difference is split in two: its low 2 bits go to bits 29–30 and the next 19 bits to
// bits 5–23. For example, a target one page above pc gives pages = 1, so only bit 29 is set.
u32 adrp(u64 pc, u64 target, u32 rd) {
  nx::s64 pages = nx::s64(target >> 12) - nx::s64(pc >> 12);
  return 0x90000000u | u32((pages & 3) << 29) | u32(((pages >> 2) & 0x7FFFF) << 5) | rd;
}
// The offset is scaled by the access size and placed at bit 10. 0x68 becomes 13 and 0x70 becomes
// 14 for the 64-bit form; kStatus & 0xFFF = 8 becomes 2 for the 32-bit form.
u32 ldr64(u32 rt, u32 rn, u64 offset) { return 0xF9400000u | u32((offset / 8) << 10) | (rn << 5) | rt; }
u32 ldr32(u32 rt, u32 rn, u64 offset) { return 0xB9400000u | u32((offset / 4) << 10) | (rn << 5) | rt; }
constexpr u32 kNop = 0xD503201F;

// Guest addresses are used directly as host pointers, as in the rest of these tests.
void put32(u64 at, u32 w) { std::memcpy(reinterpret_cast<void*>(at), &w, 4); }
void put64(u64 at, u64 w) { std::memcpy(reinterpret_cast<void*>(at), &w, 8); }

}  // namespace

// Fixed values come from the register table. The two counter reads must be nonzero and
// non-decreasing up to system_tick. Unknown registers read 0, and both the read and the write are
// logged with lr in hex.
TEST(SystemRegisters, ReadsFromTheTableOthersLogged) {
  CPU cpu{};
  EXPECT_EQ(nx::mrs(cpu, 0xC000), 0x411FD071u);
  EXPECT_EQ(nx::mrs(cpu, 0xD801), 0x8444C004u);
  EXPECT_EQ(nx::mrs(cpu, 0xD807), 4u);
  EXPECT_EQ(nx::mrs(cpu, 0xDF00), 19200000u);
  u64 a = nx::mrs(cpu, 0xDF01), b = nx::mrs(cpu, 0xDF02), c = nx::system_tick();
  EXPECT_LE(a, b);
  EXPECT_LE(b, c);
  EXPECT_GT(a, 0u);
  testing::internal::CaptureStderr();
  cpu.x[30] = 0x1234;
  EXPECT_EQ(nx::mrs(cpu, 0xDE82), 0u);
  nx::msr(cpu, 0xDE82, 0x2A);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mrs 0xde82 at lr 1234\n"), std::string::npos) << err;
  EXPECT_NE(err.find("msr 0xde82 = 2a at lr 1234\n"), std::string::npos) << err;
}

// Start-up code at base + 0x30 loading two pointers of a table with ADRP and 64-bit
// LDRs; the template's bounds sit at the lowest load + 0x68 and + 0x70.
TEST(TlsTemplate, FoundThroughTheStartUpCodeUpTo4096Bytes) {
  nx::memory_init();
  const u64 base = 0x4018000000;
  ASSERT_TRUE(nx::commit(base, 0x4000));
  nx::vm_set(base, 0x4000, nx::kMemCodeData, nx::kPermR | nx::kPermW);
  const u64 table = base + 0x1000, data = base + 0x2000;
  // All 0x1001 bytes are nonzero (i % 255 + 1). This lets template_bytes measure a copied template
  // by its first zero byte, including one that would be 4097 long.
  for (u64 i = 0; i < 0x1001; ++i) reinterpret_cast<unsigned char*>(data)[i] = static_cast<unsigned char>(i % 255 + 1);
  u64 block = nx::kernel_alloc(0x4000, 0x1000);
  auto template_bytes = [&] {
    std::memset(reinterpret_cast<void*>(block), 0, 0x4000);
    // The block is zeroed each time, then the template is copied in at block + 16.
    nx::init_tls_block(block);
    u64 n = 0;
    while (n < 0x2000 && reinterpret_cast<unsigned char*>(block + 16)[n]) ++n;
    return n;
  };
  // Between the NOPs, the code is an ADRP of x3 to the table and two LDRs from x3 at offsets 0 and
  // spread. A third LDR goes through x7, which nothing sets.
  auto code = [&](u64 spread) {
    for (u64 pc = base + 0x30; pc < base + 0x130; pc += 4) put32(pc, kNop);
    put32(base + 0x40, adrp(base + 0x40, table, 3));
    put32(base + 0x48, ldr64(4, 3, 0));
    put32(base + 0x50, ldr64(5, 3, spread));
    put32(base + 0x54, ldr64(6, 7, 0x10));  // base register never set: not counted
  };

  // The successful case comes last, so each failing case runs before any template has been found.
  struct Case {
    u64 spread;
    u64 size;
    u64 start;
    u64 want;
  } cases[] = {
      {0x70, 4097, data, 0},         // one byte too many: silently none
      {0x68, 16, data, 0},           // loads closer than 0x70 apart
      {0x70, 16, base - 0x1000, 0},  // starts below the module
      {0x70, 4096, data, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    code(c.spread);
    put64(table + 0x68, c.start);
    put64(table + 0x70, c.start + c.size);
    testing::internal::CaptureStderr();
    nx::find_tls_template(base);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(template_bytes(), c.want);
    if (c.want)
      EXPECT_NE(err.find("main .tdata: 4096 bytes\n"), std::string::npos) << err;
    else
      EXPECT_EQ(err.find(".tdata"), std::string::npos) << err;
  }
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(block + 16), reinterpret_cast<void*>(data), 4096), 0);
}

namespace {

// A module with an initialisation routine at +0x30 that stores g_status into its
// status word, and two constructors.
u32 g_status = 1;
// Constructors append their letter, which records which of them ran and in what order.
std::string g_ran;
constexpr u64 kInitBase = 0x4019000000;
constexpr u64 kStatus = 0x1008;

void init_routine(CPU& cpu) {
  put32(kInitBase + kStatus, g_status);
  cpu.x[19] = 0xBAD;  // clobbered: the caller restores x19..x30 and sp
  cpu.sp = 0xBAD;
}
void ctor_a(CPU& cpu) {
  g_ran += "a";
  cpu.x[30] = 0xBAD;
}
void ctor_b(CPU&) { g_ran += "b"; }

// Each entry pairs a module offset with the host function that runs there. g_inits lists the
// constructor offsets in call order.
nx::ModuleFunction g_fns[] = {{0x30, init_routine}, {0x80, ctor_a}, {0x90, ctor_b}};
u64 g_inits[] = {0x80, 0x90};

const nx::ModuleInfo& init_module_fixture() {
  static nx::ModuleInfo info = [] {
    nx::memory_init();
    nx::ModuleInfo m{};
    m.name = "tmod";
    m.base = kInitBase;
    m.text_size = 0x100;
    m.rodata_offset = 0x1000;
    m.data_offset = 0x1000;
    m.data_size = 0x10;
    m.bss_offset = 0x1010;
    m.functions = g_fns;
    m.function_count = 3;
    m.init_array = g_inits;
    m.init_count = 2;
    std::string image(0x1010, '\0');
    // The code at +0x30 is ADRP x9 to the status page, LDR w8 from offset 8 of that page (0x1008),
    // then RET. The status word lies inside the 0x10-byte data at 0x1000.
    u32 words[] = {adrp(kInitBase + 0x30, kInitBase + kStatus, 9), ldr32(8, 9, kStatus & 0xFFF), 0xD65F03C0u};
    std::memcpy(&image[0x30], words, sizeof words);
    static nx::test::TempDir dir;
    nx::test::write_file(dir / "tmod.bin", image);
    // stored has static storage, so the ModuleInfo passed to load_modules and returned stays valid
    // after the lambda ends.
    static nx::ModuleInfo stored = m;
    const nx::ModuleInfo* infos[] = {&stored};
    testing::internal::CaptureStderr();
    nx::load_modules(infos, 1, dir.path());
    testing::internal::GetCapturedStderr();
    return stored;
  }();
  return info;
}

}  // namespace

TEST(InitModule, ConstructorsRunOnlyWhenTheStatusWordIsOne) {
  const nx::ModuleInfo& m = init_module_fixture();
  // Only a status of exactly 1 runs the constructors. Whatever the routine or ctor_a clobber, x19,
  // x30 and sp must come back as they went in.
  struct Case {
    u32 status;
    const char* ran;
    const char* line;
  } cases[] = {{1, "ab", "tmod constructors: 2\n"}, {0, "", "tmod constructors: 0\n"}, {2, "", "tmod constructors: 0\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    g_status = c.status;
    g_ran.clear();
    CPU cpu{};
    cpu.x[19] = 19;
    cpu.x[30] = 30;
    cpu.sp = 0x5000;
    testing::internal::CaptureStderr();
    nx::init_module(cpu, m);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_ran, c.ran);
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(cpu.x[19], 19u);
    EXPECT_EQ(cpu.x[30], 30u);
    EXPECT_EQ(cpu.sp, 0x5000u);
  }
}

TEST(InitModule, RoutineThatLoadsNoStatusWordIsFatal) {
  const nx::ModuleInfo& m = init_module_fixture();
  // Replacing the LDR at +0x34 with a NOP makes the routine's code load no status word.
  EXPECT_EXIT(
      {
        put32(kInitBase + 0x34, kNop);  // the LDR is gone (in the forked child only)
        CPU cpu{};
        nx::init_module(cpu, m);
      },
      ::testing::ExitedWithCode(1), "FATAL: tmod: DT_INIT does not load its init status as expected");
}

TEST(NnMain, TheLastDefinedSymbolOfThatName) {
  auto sym = [](const char* name, u64 value, nx::u8 undefined) {
    nx::ModuleSymbol s{};
    s.name = name;
    s.value = value;
    s.type = nx::kSymFunction;
    s.binding = 1;
    s.undefined = undefined;
    return s;
  };
  // Only a defined symbol named exactly nnMain counts, and the last one wins. 0x300 beats 0x100,
  // while the undefined 0x400, the null name, nnMainX and nnmain are skipped. The result is base +
  // value.
  nx::ModuleSymbol symbols[] = {sym("nnMain", 0x100, 0), sym("nnMainX", 0x200, 0), sym("nnMain", 0x300, 0),
                                sym("nnMain", 0x400, 1), sym(nullptr, 0x500, 0), sym("nnmain", 0x600, 0)};
  nx::ModuleInfo m{};
  m.name = "main";
  m.base = 0x4000000000;
  m.symbols = symbols;
  m.symbol_count = 6;
  EXPECT_EQ(nx::game_main_address(m), 0x4000000300u);
  // With two symbols, only the first nnMain is in range.
  m.symbol_count = 2;
  EXPECT_EQ(nx::game_main_address(m), 0x4000000100u);
  symbols[0].undefined = 1;
  EXPECT_EQ(nx::game_main_address(m), 0u);  // none defined: nx::call stops on 0
}
