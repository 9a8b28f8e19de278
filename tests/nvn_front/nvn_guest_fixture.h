// The synthetic game loaded into this process, for tests that run its NVN code.
#pragma once
#include <initializer_list>
#include <string>

#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nvn_test {

// Binds the synthetic library from a fresh data folder and loads both modules, once.
// Returns the data folder.
const std::string& load_game();

// A guest function or data item of the synthetic game.
nx::u64 main_symbol(const char* name);
nx::u64 sdk_symbol(const char* name);

// A zeroed guest register file with a 64 KiB guest stack.
nx::CPU fresh_cpu();

// Guest memory for a builder or state object.
nx::u64 guest_block(nx::u64 size);

// `size` bytes of readable and writable guest memory that end where a page begins that
// is neither mapped nor committed, so any access past them faults. Each call its own.
nx::u8* before_guard(nx::u64 size);

// Calls an NVN function the way the game does: looked up by name through the game's
// own lookup, then called with up to seven arguments; answers its x0.
nx::u64 nvn_call(const char* name, std::initializer_list<nx::u64> args = {});

// Everything this process has logged so far (its nx.log). Lines logged once per process
// are found here whichever test of a whole run caused them.
std::string log_text();

// How many times `text` occurs in `in`.
nx::u64 count_of(const std::string& in, const std::string& text);

}  // namespace nvn_test
