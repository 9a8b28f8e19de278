// Opening a file as a stream only when it is a regular file: a FIFO put in its place
// would block the open or every read, a device would never end, a folder is no file.
#pragma once
#include <cstdio>
#include <string>

namespace nx::plat {

// fopen's modes ("r", "wb", "a", "w+b", "wbx", ...), but the open never blocks and
// anything other than a regular file at path is refused: null, with error saying what
// was found ("a pipe", "a folder", "a device", or the system's text) and errno set.
std::FILE* open_regular(const std::string& path, const char* mode, std::string& error);

// For a log named by the user that may be a device or a pipe (/dev/null, a FIFO): opens
// what is at path for appending without creating it and without blocking (a pipe no one
// reads is refused at once), then writes block as usual. Null with error set on failure.
std::FILE* open_existing_for_writing(const std::string& path, std::string& error);

}  // namespace nx::plat
