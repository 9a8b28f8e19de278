// Boot and guest start-up: from the entry point into nn::init::Start, and the
// replaced nnMain that runs the modules' initialisers before the game's own.
#include "runtime/boot.h"

#include <cstdlib>
#include <cstring>

#include "game/after_init.h"
#include "launcher/launcher.h"
#include "platform/os/plat.h"
#include "runtime/backtrace.h"
#include "runtime/gamelib.h"
#include "runtime/hang.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/log.h"
#include "runtime/longjmp.h"
#include "runtime/memory.h"
#include "runtime/thread.h"
#include "runtime/tls_template.h"

namespace nx {

namespace {

using ull = unsigned long long;

constexpr u64 kInitRoutine = 0x30;
constexpr u64 kMainStackSize = 0x1000000;
constexpr u64 kMaxTemplate = 4096;
constexpr u64 kTemplateReach = 0x10000000;

u32 read_insn(u64 addr) {
  u32 w;
  std::memcpy(&w, reinterpret_cast<const void*>(addr), 4);
  return w;
}

// The page address an ADRP at pc computes.
u64 adrp_target(u64 pc, u32 w) {
  u64 imm = ((w >> 29) & 3) | (u64((w >> 5) & 0x7FFFF) << 2);
  s64 pages = s64(imm << 43) >> 43;  // sign-extend 21 bits
  return (pc & ~u64(0xFFF)) + u64(pages * 4096);
}

bool is_adrp(u32 w) { return (w & 0x9F000000) == 0x90000000; }

u64 read_u64(u64 addr) {
  u64 v;
  std::memcpy(&v, reinterpret_cast<const void*>(addr), 8);
  return v;
}

// x19..x30 and sp: what a call from here may leave changed.
struct SavedRegs {
  explicit SavedRegs(CPU& c) : cpu(c), sp(c.sp) { std::memcpy(x, &c.x[19], sizeof x); }
  ~SavedRegs() {
    std::memcpy(&cpu.x[19], x, sizeof x);
    cpu.sp = sp;
  }
  CPU& cpu;
  u64 x[12];
  u64 sp;
};

void read_trace_switch() {
  if (std::optional<std::string> t = plat::env("NX_TRACE")) set_trace((*t)[0] == '1');
  if (plat::setting("trace") == "1") set_trace(true);
}

u64 start_address(CPU& cpu) {
  if (u64 start = find_symbol("_ZN2nn4init5StartEmmPFvvES2_")) {
    cpu.x[2] = hle_address("__rtld_init");
    cpu.x[3] = hle_address("__rtld_fini");
    return start;
  }
  u64 start = find_symbol("_ZN2nn4init5StartEmmPFvvES2_S2_");
  if (!start) fatal("nn::init::Start not found");
  cpu.x[2] = hle_address("__rtld_mark");
  cpu.x[3] = hle_address("__rtld_init");
  cpu.x[4] = hle_address("__rtld_fini");
  return start;
}

}  // namespace

void find_tls_template(u64 base) {
  u64 reg[32] = {};
  u64 low = ~0ull, high = 0;
  for (u64 pc = base + kInitRoutine; pc < base + kInitRoutine + 64 * 4; pc += 4) {
    if (!guest_readable(pc, 4)) return;
    u32 w = read_insn(pc);
    if (is_adrp(w)) {
      reg[w & 31] = adrp_target(pc, w);
    } else if ((w & 0xFFC00000) == 0xF9400000) {
      u64 rn = reg[(w >> 5) & 31];
      if (!rn) continue;
      u64 at = rn + 8 * ((w >> 10) & 0xFFF);
      if (at < low) low = at;
      if (at > high) high = at;
    }
  }
  if (high < low || high - low < 0x70) return;
  if (!guest_readable(low + 0x68, 16)) return;
  u64 start = read_u64(low + 0x68), end = read_u64(low + 0x70);
  if (start < base || end <= start || end - start > kMaxTemplate || end > base + kTemplateReach) return;
  if (!guest_readable(start, end - start)) return;
  set_tls_template(start, end);
  log("main .tdata: %llu bytes", (ull)(end - start));
}

void init_module(CPU& cpu, const ModuleInfo& m) {
  u64 base = m.base;
  {
    SavedRegs saved(cpu);
    call(cpu, base + kInitRoutine);
  }
  // The routine loads its status word with ADRP and a 32-bit LDR into w8.
  u64 reg[32] = {};
  u64 status = 0;
  for (u64 pc = base + kInitRoutine; pc < base + kInitRoutine + 16 * 4; pc += 4) {
    u32 w = read_insn(pc);
    if (is_adrp(w)) {
      reg[w & 31] = adrp_target(pc, w);
    } else if ((w & 0xFFC0001F) == 0xB9400008 && reg[(w >> 5) & 31]) {
      status = reg[(w >> 5) & 31] + 4 * ((w >> 10) & 0xFFF);
      break;
    }
  }
  // The address comes from the module's code: an unreadable one is no status word.
  if (!status || !guest_readable(status, 4)) fatal("%s: DT_INIT does not load its init status as expected", m.name);
  u32 state;
  std::memcpy(&state, reinterpret_cast<const void*>(status), 4);
  size_t count = 0;
  if (state == 1 && m.init_count != 0) {
    for (u64 i = 0; i < m.init_count; ++i) {
      SavedRegs saved(cpu);
      call(cpu, base + m.init_array[i]);
    }
    count = m.init_count;
  }
  log("%s constructors: %zu", m.name, count);
}

void nn_main(CPU& cpu) {
  const GameLib* lib = game_lib();
  init_module(cpu, *lib->sdk);
  init_module(cpu, *lib->main);
  game::after_init();
  log("entering nnMain");
  call(cpu, game_main_address(*lib->main));
}

u64 game_main_address(const ModuleInfo& m) {
  u64 target = 0;
  for (u64 i = 0; i < m.symbol_count; ++i) {
    const ModuleSymbol& s = m.symbols[i];
    if (!s.undefined && s.name && std::strcmp(s.name, "nnMain") == 0) target = m.base + s.value;
  }
  return target;
}

void long_jmp(CPU& cpu) { throw LongJmp{cpu.x[0], u32(cpu.x[1])}; }

void rtld_init(CPU&) {}
void rtld_fini(CPU&) {}
void rtld_mark(CPU&) {}

void process_return(CPU&) {
  log("nn::init::Start returned");
  plat::exit_process(0);
}

void boot() {
  read_trace_switch();
  memory_init();
  launcher::run();
  launcher::prepare_ultrawide_layouts();
  kernel_init();
  const GameLib* lib = game_lib();
  const ModuleInfo* modules[2] = {lib->main, lib->sdk};
  load_modules(modules, 2, plat::data_root() + "/analysis");
  find_tls_template(lib->main->base);
  u32 handle = create_main_thread(kMainStackSize);
  CPU& cpu = *current_cpu();
  cpu.x[0] = handle;
  cpu.x[1] = lib->main->base;
  u64 start = start_address(cpu);
  cpu.x[30] = hle_address("__process_return");
  log("entering nn::init::Start at %s", describe(start).c_str());
  call(cpu, start);
  log("returned from nn::init::Start");
}

namespace {
HleRegistrar r_nn_main("nnMain", hle_fn<nn_main>);
HleRegistrar r_longjmp("longjmp", hle_fn<long_jmp>);
HleRegistrar r_underscore_longjmp("_longjmp", hle_fn<long_jmp>);
HleRegistrar r_rtld_init("__rtld_init", hle_fn<rtld_init>);
HleRegistrar r_rtld_fini("__rtld_fini", hle_fn<rtld_fini>);
HleRegistrar r_rtld_mark("__rtld_mark", hle_fn<rtld_mark>);
HleRegistrar r_process_return("__process_return", hle_fn<process_return>);
}  // namespace

}  // namespace nx
