// The built-in folder browser's listings and the path shortening, apart from the screen
// so tests reach them without a frame.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace nx::launcher {

inline constexpr std::size_t kMaxBrowseEntries = 2000;

// The sub-folder names of folder (links followed), without names beginning with "$" or
// "."; at most kMaxBrowseEntries, sorted with ASCII letters folded to lower case. An
// unreadable folder lists as empty; a listing cut by an error keeps what was read.
// `more`, when given, says whether the folder holds further folders than were listed.
std::vector<std::string> list_folders(const std::string& folder, bool* more = nullptr);
// The list the browser shows for "no folder": "/" and the mounted media (/media/*,
// /run/media/$USER/*, /mnt/*).
std::vector<std::string> drive_roots();
// Byte order with ASCII letters folded; a shorter name first when the other starts with it.
bool folded_less(const std::string& a, const std::string& b);
// s when it fits; else "..." and the tail from the first "/" that fits; else "..." and
// the tail from the first code point that fits; "..." when nothing does.
std::string fit_text(const std::string& s, const std::function<bool(const std::string&)>& fits);

}  // namespace nx::launcher
