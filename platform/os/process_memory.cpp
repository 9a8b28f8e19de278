// Own-process reads through process_vm_readv: the kernel reports an unreadable page as
// an error or a short count instead of delivering a fault.
#include "platform/os/process_memory.h"

#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace nx::plat {

bool read_memory(std::uint64_t address, void* dst, std::uint64_t size) {
  if (size == 0) return true;
  if (!dst || address + size < address) return false;
  const pid_t self = getpid();
  auto* out = static_cast<unsigned char*>(dst);
  std::uint64_t done = 0;
  // One call moves at most about 2 GiB; bigger reads go in pieces.
  constexpr std::uint64_t kPiece = std::uint64_t(1) << 30;
  while (done < size) {
    const std::uint64_t want = size - done < kPiece ? size - done : kPiece;
    iovec local{out + done, want};
    iovec remote{reinterpret_cast<void*>(address + done), want};
    const ssize_t got = process_vm_readv(self, &local, 1, &remote, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || std::uint64_t(got) != want) return false;
    done += want;
  }
  return true;
}

bool free_space(const std::string& path, std::uint64_t& bytes) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return false;
  bytes = std::uint64_t(st.f_bavail) * st.f_frsize;
  return true;
}

}  // namespace nx::plat
