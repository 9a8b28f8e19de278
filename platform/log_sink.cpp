// The standard-error half of the log, and developer switches by short name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/plat.h"

namespace nx::plat {
namespace {

bool stderr_usable() {
  static const bool usable = [] {
    struct stat st;
    if (fcntl(STDERR_FILENO, F_GETFD) == -1 || fstat(STDERR_FILENO, &st) != 0) return false;
    // A file or pipe gets a large buffer unless asked not to; a terminal stays as it is.
    if (!S_ISCHR(st.st_mode) && !std::getenv("NX_STDERR_UNBUFFERED")) {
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
  if (file) put(fileno(file));
}

std::string setting(const std::string& name) {
  std::string var = "NX_";
  for (char c : name) var += char(std::toupper(static_cast<unsigned char>(c)));
  const char* v = std::getenv(var.c_str());
  return v ? v : "";
}

}  // namespace nx::plat
