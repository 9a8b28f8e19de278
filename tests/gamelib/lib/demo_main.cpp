// The main module of the synthetic game.
#include "tests/gamelib/lib/guest.h"

using guest::kMain;

GUEST_DATA(kMain, "main_ctor_runs", std::string(8, '\0'), false);
GUEST_DATA(kMain, "shared_object", std::string("main-own", 8), false);
GUEST_DATA(kMain, "greeting", std::string("hello from the guest", 21), true);
GUEST_POINTER(kMain, "main_twice_ptr", "main_twice");

GUEST_IMPORT(kMain, "sdk_add");
GUEST_IMPORT(kMain, "sdk_replaceable");
GUEST_IMPORT(kMain, "sdk_call_main");
GUEST_IMPORT(kMain, "nx_nobody_provides");                                    // -> the missing-import stub
GUEST_IMPORT(kMain, "nx_nobody_object", nx::kRelocAbs64, nx::kSymObject, 0x10);  // -> 0 + 0x10

// x0 = x0 + x0, through the sdk module.
GUEST_FUNCTION(kMain, "main_twice", main_twice) { guest::call_import(cpu, kMain, "sdk_add", cpu.x[0], cpu.x[0]); }

GUEST_FUNCTION(kMain, "main_callback", main_callback) { cpu.x[0] = cpu.x[0] * 3; }

GUEST_FUNCTION(kMain, "main_call_replaceable", main_call_replaceable) {
  guest::call_import(cpu, kMain, "sdk_replaceable");
}

GUEST_FUNCTION(kMain, "main_call_missing", main_call_missing) {
  cpu.x[0] = 77;
  guest::call_import(cpu, kMain, "nx_nobody_provides", 77);
}

GUEST_FUNCTION(kMain, "main_round_trip", main_round_trip) { guest::call_import(cpu, kMain, "sdk_call_main", cpu.x[0]); }

GUEST_FUNCTION_FLAGS(kMain, "main_ctor", main_ctor, guest::kCtor) {
  nx::u64* runs = reinterpret_cast<nx::u64*>(guest::address_of(kMain, "main_ctor_runs"));
  ++*runs;
}
