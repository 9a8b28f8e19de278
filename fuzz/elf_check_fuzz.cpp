// libFuzzer target: a whole file through the ELF check a game library passes before the
// system's loader sees it. The check may refuse anything, but must never read outside
// the file or ask for more than its bounded headers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/os/elf_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t asked = 0;
  auto read = [&](std::uint64_t offset, void* dst, std::size_t n) {
    if (offset > size || n > size - offset) std::abort();  // the check reads only what it bounded
    asked += n;
    std::memcpy(dst, data + offset, n);
    return true;
  };
  nx::plat::elf_library_problem(read, size);
  if (asked > (std::size_t(1) << 20)) std::abort();
  return 0;
}
