// Reading a small settings or data file whole, with a size bound and only from a
// regular file: a huge file, a device or a FIFO put in its place is refused at once.
#pragma once
#include <cstdint>
#include <string>

namespace nx::plat {

enum class SmallRead {
  ok,
  missing,      // nothing at the path
  refused,      // not a regular file, larger than the limit, or a read error; see error
};

// Reads the regular file at path into out (replaced) when it holds at most limit bytes.
// On anything but ok, out is empty and error (for missing too) says what was found.
SmallRead read_small_file(const std::string& path, std::uint64_t limit, std::string& out,
                          std::string& error);

// The same for a data file its reader goes on without: true with its bytes in out; false
// when nothing is at path (silently) or when what is there is refused, which logs
// "<who>: can't read <path> (<why>)".
bool read_whole_file(const char* who, const std::string& path, std::uint64_t limit, std::string& out);

}  // namespace nx::plat
