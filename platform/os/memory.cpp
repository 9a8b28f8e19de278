// Guest address space on this host: anonymous PROT_NONE reservations at fixed
// addresses; commit and decommit only ever touch pages inside our own reservations.
#include <sys/mman.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/os/plat.h"

namespace nx::plat {
namespace {

constexpr std::uint64_t kPage = 4096;

std::mutex g_reserved_mutex;
std::map<std::uint64_t, std::uint64_t> g_reserved;  // start -> end (exclusive)

// True when every byte of [lo, hi) lies in reservations we made.
bool inside_reserved(std::uint64_t lo, std::uint64_t hi) {
  std::lock_guard<std::mutex> lock(g_reserved_mutex);
  while (lo < hi) {
    auto it = g_reserved.upper_bound(lo);
    if (it == g_reserved.begin()) return false;
    --it;
    if (lo >= it->second) return false;
    lo = it->second;
  }
  return true;
}

bool page_range(std::uint64_t address, std::uint64_t size, std::uint64_t& lo, std::uint64_t& hi) {
  if (size == 0 || address + size < address) return false;
  lo = address & ~(kPage - 1);
  hi = (address + size + kPage - 1) & ~(kPage - 1);
  return hi > lo;
}

}  // namespace

bool reserve(std::uint64_t address, std::uint64_t size) {
  if (size == 0 || address % kPage || size % kPage) return false;
  void* want = reinterpret_cast<void*>(address);
  void* got = mmap(want, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                   -1, 0);
  if (got == MAP_FAILED) return false;
  if (got != want) {  // kernels without MAP_FIXED_NOREPLACE treat it as a hint
    munmap(got, size);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_reserved_mutex);
  g_reserved[address] = address + size;
  return true;
}

bool commit(std::uint64_t address, std::uint64_t size) {
  std::uint64_t lo, hi;
  if (!page_range(address, size, lo, hi) || !inside_reserved(lo, hi)) return false;
  return mprotect(reinterpret_cast<void*>(lo), hi - lo, PROT_READ | PROT_WRITE) == 0;
}

bool decommit(std::uint64_t address, std::uint64_t size) {
  std::uint64_t lo, hi;
  if (!page_range(address, size, lo, hi) || !inside_reserved(lo, hi)) return false;
  void* p = reinterpret_cast<void*>(lo);
  if (madvise(p, hi - lo, MADV_DONTNEED) != 0) return false;
  return mprotect(p, hi - lo, PROT_NONE) == 0;
}

}  // namespace nx::plat
