// Leak checks (the AddressSanitizer lane): SDL's video start-up opens a D-Bus
// connection whose library keeps a buffer to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
