// Dynamic libraries and the running program's own path.
#pragma once
#include <string>

namespace nx::plat {

struct LoadedLibrary;  // opaque
using Library = LoadedLibrary*;

// Loads the library at a UTF-8 path; null with the reason in error (a file whose ELF
// headers are damaged is refused before the system's loader sees it).
Library open_library(const std::string& path, std::string& error);
// The address of an exported symbol, or null.
void* library_symbol(Library lib, const char* name);
void close_library(Library lib);

// The full path of the running executable as it was at start-up (an update renames the
// running file), or "" when it cannot be determined.
std::string executable_path();

}  // namespace nx::plat
