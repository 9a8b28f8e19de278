// Operations other hosts need and this one does not; callers rely on these answers.
#include "platform/os/plat.h"

namespace nx::plat {

void gpu_turbo() {}
void perf_hint_thread() {}
void perf_hint_frame(std::int64_t) {}
std::uint64_t profile(const std::int64_t*, const std::uint64_t* const*, std::uint64_t, int, const std::string&) {
  return 0;
}
std::uint64_t write_watch_add(std::uint64_t, std::uint64_t) { return 0; }
void write_watch_remove(std::uint64_t) {}
bool write_watch_take(std::uint64_t) { return true; }  // callers re-check content
std::uint64_t write_watch_fault(void*) { return 0; }

}  // namespace nx::plat
