// The sdk module of the synthetic game: small library routines.
#include <cstring>

#include "tests/gamelib/lib/guest.h"

using guest::kSdk;

GUEST_DATA(kSdk, "sdk_ctor_runs", std::string(8, '\0'), false);
// Defined by both modules: every reference resolves to the main module's.
GUEST_DATA(kSdk, "shared_object", std::string("sdk-copy", 8), false);
GUEST_IMPORT(kSdk, "shared_object", nx::kRelocGlobDat, nx::kSymObject);
GUEST_IMPORT(kSdk, "main_callback");

GUEST_FUNCTION(kSdk, "sdk_add", sdk_add) { cpu.x[0] = cpu.x[0] + cpu.x[1]; }

// A routine the runtime may replace by name; its own body answers 0xBAD.
GUEST_FUNCTION(kSdk, "sdk_replaceable", sdk_replaceable) { cpu.x[0] = 0xBAD; }
// Called from its own module through a slot that names the definition.
GUEST_OWN_SLOT(kSdk, "sdk_replaceable");
GUEST_FUNCTION(kSdk, "sdk_call_own_replaceable", sdk_call_own_replaceable) {
  guest::call_import(cpu, kSdk, "sdk_replaceable");
}

// Calls back into the main module through a relocated slot.
GUEST_FUNCTION(kSdk, "sdk_call_main", sdk_call_main) {
  guest::call_import(cpu, kSdk, "main_callback", cpu.x[0]);
  cpu.x[0] += 1000;
}

GUEST_FUNCTION_FLAGS(kSdk, "sdk_ctor", sdk_ctor, guest::kCtor) {
  nx::u64* runs = reinterpret_cast<nx::u64*>(guest::address_of(kSdk, "sdk_ctor_runs"));
  ++*runs;
}
