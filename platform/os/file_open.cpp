#include "platform/os/file_open.h"
#include "platform/os/file_kind.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace nx::plat {

namespace {

// Makes `fd` blocking again and wraps it; on failure closes it, fills `error`
// and keeps errno.
std::FILE* stream_of_fd(int fd, const char* stream_mode, std::string& error) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, stream_mode);
  if (!f) {
    const int e = errno;
    close(fd);
    error = std::strerror(e);
    errno = e;
  }
  return f;
}

std::FILE* refuse(std::string& error, mode_t mode) {
  error = file_kind_of(mode);
  errno = S_ISDIR(mode) ? EISDIR : EINVAL;
  return nullptr;
}

}  // namespace

std::FILE* open_regular(const std::string& path, const char* mode, std::string& error) {
  error.clear();
  if (!mode || !*mode) {
    error = "no mode";
    errno = EINVAL;
    return nullptr;
  }
  const bool plus = std::strchr(mode, '+') != nullptr, excl = std::strchr(mode, 'x') != nullptr;
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode[0]) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default:
      error = "bad mode";
      errno = EINVAL;
      return nullptr;
  }
  if (excl) flags |= O_EXCL;
  // Looked at before opening: opening a FIFO or a device may block or have effects.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(error, st.st_mode);
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    const int e = errno;
    error = std::strerror(e);
    errno = e;
    return nullptr;
  }
  // And on what was opened: the entry may have been swapped in between.
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    error = std::strerror(e);
    errno = e;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return refuse(error, st.st_mode);
  }
  char stream_mode[4] = {mode[0], 0, 0, 0};
  if (plus) stream_mode[1] = '+';
  return stream_of_fd(fd, stream_mode, error);
}

std::FILE* open_existing_for_writing(const std::string& path, std::string& error) {
  error.clear();
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    error = e == ENXIO ? "a pipe no one reads" : std::strerror(e);
    errno = e;
    return nullptr;
  }
  return stream_of_fd(fd, "a", error);
}

}  // namespace nx::plat
