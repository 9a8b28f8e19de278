// The launcher fuzz target for config (the targets share fuzz/launcher_fuzz.cpp).
#define NX_TARGET 4
#include "fuzz/launcher_fuzz.cpp"
