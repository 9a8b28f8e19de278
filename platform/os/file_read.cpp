#include "platform/os/file_read.h"
#include "platform/os/file_kind.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace nx::plat {

const char* file_kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

namespace {

SmallRead refuse(std::string& out, std::string& error, const std::string& why) {
  out.clear();
  error = why;
  return SmallRead::refused;
}

}  // namespace

SmallRead read_small_file(const std::string& path, std::uint64_t limit, std::string& out,
                          std::string& error) {
  out.clear();
  error.clear();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return errno == ENOENT ? SmallRead::missing : SmallRead::refused;
  }
  // Checked before opening: opening a FIFO or some devices has effects or blocks.
  if (!S_ISREG(st.st_mode)) return refuse(out, error, file_kind_of(st.st_mode));
  if (std::uint64_t(st.st_size) > limit)
    return refuse(out, error, "larger than " + std::to_string(limit) + " bytes");
  // Non-blocking, and checked again on what was opened: the entry may have been swapped.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    error = std::strerror(e);
    return e == ENOENT ? SmallRead::missing : SmallRead::refused;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::string why = S_ISREG(st.st_mode) ? std::strerror(errno) : file_kind_of(st.st_mode);
    close(fd);
    return refuse(out, error, why);
  }
  out.reserve(std::uint64_t(st.st_size) < limit ? std::size_t(st.st_size) : std::size_t(limit));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return refuse(out, error, std::strerror(e));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (std::uint64_t(n) > limit - out.size()) {
      close(fd);
      return refuse(out, error, "larger than " + std::to_string(limit) + " bytes");
    }
    out.append(buf, std::size_t(n));
  }
  close(fd);
  return SmallRead::ok;
}

}  // namespace nx::plat
