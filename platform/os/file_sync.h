// Durable writes: pushing a file's and a folder's contents to the disk, so a rename that
// replaces a file never leaves a reader with a file whose bytes were not yet written.
#pragma once
#include <cstdio>
#include <string>

namespace nx::plat {

// Flushes the stream and waits until its data reach the disk; false on any error.
bool sync_file(std::FILE* f);
// Waits until the regular file at path (not followed when it is a link) reaches the
// disk; false on any error or for anything but a regular file.
bool sync_path(const std::string& path);
// Waits until the folder's entries (renames, new files) reach the disk; false on error.
bool sync_folder(const std::string& path);
// Writes `text` into `f`, the open temporary file `tmp` beside `path`, makes it durable,
// closes it and renames it over `path`, then syncs the folder. On any failure `tmp` is
// removed and `path` is left as it was, and `why` (when given) says what failed. Closes
// `f` in every case.
bool replace_file(std::FILE* f, const std::string& tmp, const std::string& text,
                  const std::string& path, std::string* why = nullptr);

}  // namespace nx::plat
