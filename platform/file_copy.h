// Copying one regular file without following symbolic links at either end.
#pragma once
#include <string>

namespace nx::plat {

// Copies the regular file `from` to the new file `to`. Fails (false, `to` removed when
// this call made it) when `from` is a link or not a regular file, when anything already
// exists at `to`, or on any read or write error.
bool copy_file_nofollow(const std::string& from, const std::string& to);

}  // namespace nx::plat
