// Boot: from the program's entry to the guest's own start-up code and its nnMain.
#pragma once
#include "runtime/cpu.h"
#include "runtime/loader.h"
#include "runtime/types.h"

namespace nx {

// Lays out guest memory, binds the game library, loads both modules and runs the
// guest's nn::init::Start on the calling thread, which becomes the main guest thread.
// Returns only if the start-up code returns to its host caller.
void boot();

// The replaced nnMain: the modules' initialisers, the game's hook, the game's nnMain.
void nn_main(CPU& cpu);
// The game's own nnMain: base + the value of the last defined symbol of that name
// among the module's symbols; 0 when there is none.
u64 game_main_address(const ModuleInfo& main);

// Runs a module's initialisation routine (base + 0x30), then its constructors when
// the routine left its status word at 1; logs "<name> constructors: <count>".
void init_module(CPU& cpu, const ModuleInfo& module);

// Finds the main module's thread-local template through its start-up code at
// base + 0x30 and installs it (set_tls_template); leaves it empty when not found.
void find_tls_template(u64 base);

// Replaced start-up and exit functions.
void rtld_init(CPU& cpu);
void rtld_fini(CPU& cpu);
void rtld_mark(CPU& cpu);
[[noreturn]] void process_return(CPU& cpu);

}  // namespace nx
