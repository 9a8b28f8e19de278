/*
 * Copies a file or a folder tree through open descriptors without following symbolic links. The
 * public entry points open their ends with O_NOFOLLOW. copy_folder lists a folder through a
 * duplicated descriptor, opens each entry relative to its parent, judges its type by fstat on what
 * was opened and recurses into subfolders. copy_data and write_all move the bytes, retrying on
 * EINTR and on short writes. The first failure stops the walk and false propagates upward.
 */
#include "platform/os/file_copy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nx::plat {

namespace {

// Loops over short writes. A zero-byte write counts as failure so the loop cannot spin forever.
bool write_all(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, size_t(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

// Copies the rest of `in` to `out`.
bool copy_data(int in, int out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(out, buf, n)) return false;
  }
}

// O_NONBLOCK lets a FIFO entry open without waiting for a writer; it is then refused as neither a
// folder nor a file.
constexpr int kOpenEntry = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Copies the entries of the open folder `src` into the open folder `dst`; takes
// ownership of neither.
bool copy_folder(int src, int dst) {
  // fdopendir takes over the descriptor it is given, and closedir closes it. A duplicate leaves
  // `src` open for the caller and for openat.
  int list_fd = dup(src);
  if (list_fd < 0) return false;
  DIR* dir = fdopendir(list_fd);
  if (!dir) {
    close(list_fd);
    return false;
  }
  bool ok = true;
  for (;;) {
    // Clearing errno lets a null from readdir tell the end of the listing (errno still 0) from an
    // error.
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      ok = errno == 0;
      break;
    }
    const char* name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    int in = openat(src, name, kOpenEntry);  // a link fails here (ELOOP)
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
      if (in >= 0) close(in);
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      int out = -1;
      // mkdirat fails if the name already exists in `dst`, so an existing or planted folder is
      // never merged into.
      ok = mkdirat(dst, name, 0777) == 0 &&
           (out = openat(dst, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0 &&
           copy_folder(in, out);
      if (out >= 0) close(out);
    } else if (S_ISREG(st.st_mode)) {
      // O_EXCL refuses any existing entry, and the source's permission bits are kept.
      int out = openat(dst, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
      ok = out >= 0 && copy_data(in, out);
      // A close failure counts as failure, since a write error can first surface at close.
      if (out >= 0 && close(out) != 0) ok = false;
    } else {
      ok = false;
    }
    close(in);
    if (!ok) break;
  }
  closedir(dir);
  return ok;
}

}  // namespace

bool copy_tree_nofollow(const std::string& from, const std::string& to) {
  int src = open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (src < 0) return false;
  // `to` must already exist as a real folder; a link there makes open fail.
  int dst = open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = dst >= 0 && copy_folder(src, dst);
  if (dst >= 0) close(dst);
  close(src);
  return ok;
}

bool copy_file_nofollow(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  // O_EXCL also refuses a link planted at the destination.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = copy_data(in, out);
  close(in);
  if (close(out) != 0) ok = false;
  // The partial copy is removed only here, where this call created it with O_EXCL.
  if (!ok) unlink(to.c_str());
  return ok;
}

}  // namespace nx::plat
