// The synthetic game's start-up: each module's initialisation routine at +0x30 (real
// instruction words, since boot reads how it loads its status word) and the sdk's
// nn::init::Start, which reaches nnMain through a relocated slot.
#include <cstdlib>
#include <cstring>

#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::kSdk;

namespace {

constexpr guest::u64 kInitRoutine = 0x30;

// ADRP x9, status@page; LDR w8, [x9, status@pageoff]; RET.
std::vector<guest::u32> init_words(guest::u64 at, guest::u64 status) {
  guest::s64 pages = guest::s64(status >> 12) - guest::s64(at >> 12);
  guest::u32 adrp = 0x90000000u | guest::u32((pages & 3) << 29) | guest::u32(((pages >> 2) & 0x7FFFF) << 5) | 9;
  guest::u32 ldr = 0xB9400000u | guest::u32(((status & 0xFFF) / 4) << 10) | (9 << 5) | 8;
  return {adrp, ldr, 0xD65F03C0u};
}

void set_status(guest::Module m, const char* word) {
  *reinterpret_cast<guest::u32*>(guest::address_of(m, word)) = 1;
}

}  // namespace

GUEST_DATA(kMain, "main_init_status", std::string(4, '\0'), false);
GUEST_DATA(kSdk, "sdk_init_status", std::string(4, '\0'), false);

GUEST_CODE(
    kMain, kInitRoutine, 3,
    [](guest::u64 at, const std::function<guest::u64(const char*)>& offset_of) {
      return init_words(at, offset_of("main_init_status"));
    },
    "main_init", [](nx::CPU&) { set_status(kMain, "main_init_status"); });

GUEST_CODE(
    kSdk, kInitRoutine, 3,
    [](guest::u64 at, const std::function<guest::u64(const char*)>& offset_of) {
      return init_words(at, offset_of("sdk_init_status"));
    },
    "sdk_init", [](nx::CPU&) { set_status(kSdk, "sdk_init_status"); });

GUEST_IMPORT(kSdk, "nnMain");

// nn::init::Start(handle, base, rtld init, rtld fini): runs the loader's initialiser,
// then nnMain; if that returns, returns to its caller's link register (or to its host
// caller, with NX_DEMO_SCENARIO=return-host).
GUEST_FUNCTION(kSdk, "_ZN2nn4init5StartEmmPFvvES2_", nn_init_start) {
  guest::u64 lr = cpu.x[30];
  guest::call(cpu, cpu.x[2]);
  guest::call(cpu, guest::resolved(kSdk, "nnMain"));
  const char* scenario = std::getenv("NX_DEMO_SCENARIO");
  if (scenario && std::strcmp(scenario, "return-host") == 0) return;
  guest::call(cpu, lr);
}
