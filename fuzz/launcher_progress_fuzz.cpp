// The launcher fuzz target for progress (the targets share fuzz/launcher_fuzz.cpp).
#define NX_TARGET 3
#include "fuzz/launcher_fuzz.cpp"
