#include "nvn/front/guest_array.h"

#include <atomic>

#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::nvn {
namespace {

using ull = unsigned long long;

// Refusals of reads and writes share one count, so the log's figure is the whole story.
std::atomic<u64> g_refused{0};

bool logged_refusal(u64& n) {
  n = g_refused.fetch_add(1, std::memory_order_relaxed) + 1;
  return n <= 20 || n % 1000 == 0;
}

// A check on a thread holding no MemoryUse: an entry point registered as touching
// nothing of the guest's.
bool unheld(const char* what) {
  u64 n = 0;
  if (logged_refusal(n))
    log("nvn: %s: guest memory checked without holding it: refused (%llu refusals)", what, (ull)n);
  return false;
}

}  // namespace

bool guest_array(const char* what, u64 address, u64 count, u64 element) {
  u64 size = 0;
  if (count == 0) return true;
  if (!memory_use_held()) return unheld(what);
  if (!__builtin_mul_overflow(count, element, &size) && address && guest_readable(address, size)) return true;
  u64 n = 0;
  if (logged_refusal(n))
    log("nvn: %s: %llu elements of %llu bytes at %llx are not guest memory: refused (%llu refusals)", what, (ull)count,
        (ull)element, (ull)address, (ull)n);
  return false;
}

bool guest_output(const char* what, u64 address, u64 size) {
  if (size == 0) return true;
  if (!memory_use_held()) return unheld(what);
  if (address && guest_writable(address, size)) return true;
  u64 n = 0;
  if (logged_refusal(n))
    log("nvn: %s: %llu bytes at %llx are not writable guest memory: refused (%llu refusals)", what, (ull)size,
        (ull)address, (ull)n);
  return false;
}

}  // namespace nx::nvn
