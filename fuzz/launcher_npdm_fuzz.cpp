// The launcher fuzz target for npdm (the targets share fuzz/launcher_fuzz.cpp).
#define NX_TARGET 1
#include "fuzz/launcher_fuzz.cpp"
