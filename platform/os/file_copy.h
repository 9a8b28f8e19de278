// Copying one regular file without following symbolic links at either end.
#pragma once
#include <string>

namespace nx::plat {

// Copies the regular file `from` to the new file `to`. Fails (false, `to` removed when
// this call made it) when `from` is a link or not a regular file, when anything already
// exists at `to`, or on any read or write error.
bool copy_file_nofollow(const std::string& from, const std::string& to);

// Copies everything in the folder `from` into the existing folder `to`: regular files and
// folders only. Each entry is opened through its already open folder without following
// a link, and what was opened is what gets copied, so a link planted anywhere in the
// tree while the copy runs is refused, never followed. False on any error or any other
// kind of entry (what was copied so far stays for the caller to remove).
bool copy_tree_nofollow(const std::string& from, const std::string& to);

}  // namespace nx::plat
