// In an AddressSanitizer build, every library opened at run time stays mapped until the
// process ends. LeakSanitizer looks for leaks at exit and names each frame of a leak's
// stack by the module mapped at that address then. A library unloaded earlier (the Vulkan
// loader unloads its driver and layers when the instance is destroyed) leaves frames with
// no module, which no suppression by library name matches, and memory that only its
// globals held reads as leaked. Opened with RTLD_NODELETE, a library keeps its code and
// globals mapped: its frames keep their names and its globals stay roots of the leak
// scan; its destructors still run, at exit. Every dlopen in the process binds to this
// one, the executable's, before the C library's (the link exports it: CMakeLists.txt).
#if defined(__SANITIZE_ADDRESS__)

#include <dlfcn.h>

extern "C" void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  // The next definition: the sanitizer's, which passes the call on to the C library's.
  static const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  return next(file, mode | RTLD_NODELETE);
}

#endif
