#include "platform/os/file_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace nx::plat {

bool sync_file(std::FILE* f) {
  if (!f || std::fflush(f) != 0) return false;
  return fsync(fileno(f)) == 0;
}

bool sync_path(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool ok = regular && fsync(fd) == 0;
  int saved = regular ? errno : EINVAL;  // the caller reports why
  close(fd);
  if (!ok) errno = saved;
  return ok;
}

bool sync_folder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool replace_file(std::FILE* f, const std::string& tmp, const std::string& text,
                  const std::string& path) {
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = sync_file(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  // The rename replaces the old file in one step: a reader sees the old file or the new one.
  if (ok) std::filesystem::rename(tmp, path, ec);
  if (!ok || ec) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  sync_folder(std::filesystem::path(path).parent_path().string());
  return true;
}

}  // namespace nx::plat
