// Durable writes: pushing a file's and a folder's contents to the disk, so a rename that
// replaces a file never leaves a reader with a file whose bytes were not yet written.
#pragma once
#include <cstdio>
#include <string>

namespace nx::plat {

// Flushes the stream and waits until its data reach the disk; false on any error.
bool sync_file(std::FILE* f);
// Waits until the folder's entries (renames, new files) reach the disk; false on error.
bool sync_folder(const std::string& path);

}  // namespace nx::plat
