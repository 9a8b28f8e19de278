// A shared library's ELF headers checked before the system's loader maps it: the
// loader trusts them, and a truncated or damaged file makes it crash (SIGBUS on a
// mapping past the end of the file) instead of saying what is wrong.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace nx::plat {

// Reads `size` bytes at `offset` of the file into `dst`; false when they are not there.
using ElfReader = std::function<bool(std::uint64_t offset, void* dst, std::size_t size)>;

// What is wrong with a file of `file_size` bytes as an x86-64 shared library for this
// host, read through `read` (the ELF header, the program headers and the dynamic
// section, each bounded); "" when nothing is.
std::string elf_library_problem(const ElfReader& read, std::uint64_t file_size);

// The same for the file at `path`.
std::string elf_library_file_problem(const std::string& path);

}  // namespace nx::plat
