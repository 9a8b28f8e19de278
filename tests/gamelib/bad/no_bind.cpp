// A shared object that is not a game library: it exports no nx_gamelib_bind.
extern "C" __attribute__((visibility("default"))) int nx_something_else() { return 1; }
