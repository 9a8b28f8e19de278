// The launcher fuzz target for romfs_name (the targets share fuzz/launcher_fuzz.cpp).
#define NX_TARGET 2
#include "fuzz/launcher_fuzz.cpp"
