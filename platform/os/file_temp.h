// New files under names no other writer can share: a save writes its own file beside
// the target, then renames it over the target.
#pragma once
#include <cstdio>
#include <string>

namespace nx::plat {

// Creates a new, empty file named `prefix` followed by six unique characters in
// `folder`, opened for writing; `path` receives its path. Null (path empty) on failure.
std::FILE* create_unique_file(const std::string& folder, const std::string& prefix,
                              std::string& path);

}  // namespace nx::plat
