#pragma once

// How this folder's file openers name an entry that is not a regular file.

#include <sys/types.h>

namespace nx::plat {

// "a folder", "a pipe", "a device", "a socket" or "not a regular file".
const char* file_kind_of(mode_t mode);

}  // namespace nx::plat
