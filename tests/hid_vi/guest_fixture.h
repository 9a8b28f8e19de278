// The synthetic game loaded into this process, this test thread its main guest thread.
#pragma once
#include <initializer_list>

#include "runtime/cpu.h"
#include "runtime/types.h"

namespace hid_test {

// The main guest thread's registers (the game is loaded on first use).
nx::CPU& guest_cpu();
// Runs a main-module routine with integer arguments; returns x0.
nx::u64 run(const char* routine, std::initializer_list<nx::u64> args);
// Runs a replaced SDK function by its symbol; returns x0.
nx::u64 run_hle(const char* symbol, std::initializer_list<nx::u64> args);
// Zeroed guest memory.
nx::u64 guest_block(nx::u64 size);
// A u32 in guest memory (an npad id passed by reference).
nx::u64 guest_word(nx::u32 value);

}  // namespace hid_test
