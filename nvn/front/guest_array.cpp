#include "nvn/front/guest_array.h"

#include <atomic>

#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::nvn {

bool guest_array(const char* what, u64 address, u64 count, u64 element) {
  u64 size = 0;
  if (count == 0) return true;
  if (!__builtin_mul_overflow(count, element, &size) && address && guest_readable(address, size)) return true;
  static std::atomic<u64> refused{0};
  const u64 n = refused.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n <= 20 || n % 1000 == 0)
    log("nvn: %s: %llu elements of %llu bytes at %llx are not guest memory: refused (%llu refusals)", what,
        static_cast<unsigned long long>(count), static_cast<unsigned long long>(element),
        static_cast<unsigned long long>(address), static_cast<unsigned long long>(n));
  return false;
}

}  // namespace nx::nvn
