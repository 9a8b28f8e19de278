// Fuzz input handed to a parser the way the program hands it a file: written to a file
// of this process and read back through the program's bounded reader.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/os/file_read.h"

namespace nx::fuzz {

// The path of this process's input file named `name`.
inline std::string input_path(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + "." + std::to_string(getpid()))).string();
}

// Writes text to input_path(name); traps when the host refuses.
inline std::string write_input(const char* name, const std::string& text) {
  const std::string path = input_path(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) __builtin_trap();
  return path;
}

// Text back from the file, read as the program reads it; traps unless it is the same.
inline std::string through_file(const char* name, const std::string& text, std::uint64_t limit) {
  const std::string path = write_input(name, text);
  std::string out, error;
  if (nx::plat::read_small_file(path, limit, out, error) != nx::plat::SmallRead::ok || out != text) __builtin_trap();
  std::remove(path.c_str());
  return out;
}

}  // namespace nx::fuzz
