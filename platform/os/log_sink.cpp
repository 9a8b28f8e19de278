// The standard-error half of the log, and developer switches by short name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/plat.h"

namespace nx::plat {
namespace {

bool stderr_usable() {
  static const bool usable = [] {
    struct stat st;
    if (fcntl(STDERR_FILENO, F_GETFD) == -1 || fstat(STDERR_FILENO, &st) != 0) return false;
    // A file or pipe gets a large buffer unless asked not to; a terminal stays as it is.
    if (!S_ISCHR(st.st_mode) && !env("NX_STDERR_UNBUFFERED")) {
      static char buffer[65536];
      setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    }
    return true;
  }();
  return usable;
}

}  // namespace

void log_line(const char* text) {
  if (stderr_usable()) std::fprintf(stderr, "%s\n", text);
}

void log_line_raw(const char* text, FILE* file) {
  size_t n = std::strlen(text);
  auto put = [&](int fd) {
    if (fd < 0) return;
    ssize_t ignored = write(fd, text, n);
    ignored = write(fd, "\n", 1);
    (void)ignored;
  };
  if (stderr_usable()) put(STDERR_FILENO);
  // Only a regular file: this path runs while another thread holds the log, perhaps
  // blocked on a full pipe, and a crash report must never wait behind it.
  struct stat st;
  if (file && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) put(fileno(file));
}

void crash_log_line(const char* text, const char* path, bool rotate) {
  static int fd = -2;  // -2: not opened yet; -1: could not be opened
  if (fd == -2) {
    fd = -1;
    if (path && *path) {
      struct stat st;
      bool exists = stat(path, &st) == 0;
      if (exists && !S_ISREG(st.st_mode)) {
        fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      } else {
        if (rotate) {
          char prev[4096 + 8];
          if (std::snprintf(prev, sizeof prev, "%s.prev", path) < int(sizeof prev)) {
            unlink(prev);
            rename(path, prev);
          }
        }
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      }
    }
  }
  size_t n = std::strlen(text);
  auto put = [&](int to) {
    if (to < 0) return;
    ssize_t ignored = write(to, text, n);
    ignored = write(to, "\n", 1);
    (void)ignored;
  };
  if (stderr_usable()) put(STDERR_FILENO);
  put(fd);
}

std::string setting(const std::string& name) {
  std::string var = "NX_";
  for (char c : name) var += char(std::toupper(static_cast<unsigned char>(c)));
  return env(var.c_str()).value_or("");
}

}  // namespace nx::plat
