// A library that keeps memory in a global of its own until the process ends, as the
// Vulkan driver does: opened, used and closed by the leak check's program at run time.
// Built as a shared library of its own, never linked into a test.
#include <cstdlib>

namespace {
void* volatile g_kept = nullptr;
}

extern "C" void nx_keep_memory() { g_kept = std::realloc(g_kept, 128); }
