#include "platform/os/library.h"

#include "platform/os/crash.h"
#include "platform/os/elf_check.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace nx::plat {

Library open_library(const std::string& path, std::string& error) {
  // The system's loader trusts the file's headers: a damaged file would crash it.
  if (std::string problem = elf_library_file_problem(path); !problem.empty()) {
    error = problem;
    return nullptr;
  }
  dlerror();
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    error = why ? why : "unknown reason";
    return nullptr;
  }
  refresh_module_table();  // crash reports name addresses in it from now on
  return static_cast<Library>(h);
}

void* library_symbol(Library lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }

void close_library(Library lib) {
  if (!lib) return;
  dlclose(lib);
  refresh_module_table();
}

namespace {

std::string read_executable_path() {
  std::vector<char> buf(32768);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return "";
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

std::string executable_path() {
  // Read once: an update renames the running file aside, and the link follows it.
  static const std::string path = read_executable_path();
  return path;
}

namespace {
// Before main, so the first reader never sees the file already renamed.
const bool g_executable_path_read = !executable_path().empty();
}  // namespace

}  // namespace nx::plat
