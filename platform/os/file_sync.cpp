/*
 * Pushes files and folders to the disk with fsync, and builds replace_file on top of them.
 * replace_file runs the steps in a fixed order: write, sync_file, close, rename, then sync_folder
 * on the parent, so the new name is never visible before its bytes are on disk. sync_path differs
 * by opening the file by name rather than taking a stream.
 */
#include "platform/os/file_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace nx::plat {

bool sync_file(std::FILE* f) {
  if (!f || std::fflush(f) != 0) return false;
  return fsync(fileno(f)) == 0;
}

bool sync_path(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps opening a FIFO or
  // device from blocking before fstat can turn it away.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool ok = regular && fsync(fd) == 0;
  // errno is saved before close can change it; anything but a regular file reports EINVAL rather
  // than whatever fstat left.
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
                  const std::string& path, std::string* why) {
  std::error_code ec;
  auto failed = [&](const char* step, int err) {
    if (why) *why = std::string(step) + ": " + std::error_code(err, std::generic_category()).message();
    std::filesystem::remove(tmp, ec);
    return false;
  };
  // C does not require fwrite to set errno on a short write, so it is cleared first and err may
  // then be 0.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    int err = errno;
    std::fclose(f);
    return failed("writing", err);
  }
  if (!sync_file(f)) {
    int err = errno;
    std::fclose(f);
    return failed("writing", err);
  }
  if (std::fclose(f) != 0) return failed("closing", errno);
  // The rename replaces the old file in one step: a reader sees the old file or the new one.
  std::filesystem::rename(tmp, path, ec);
  if (ec) return failed("renaming", ec.value());
  // A failed folder sync is not reported, since the rename has already replaced path by then.
  sync_folder(std::filesystem::path(path).parent_path().string());
  return true;
}

}  // namespace nx::plat
