#include "runtime/tls_template.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace nx {

namespace {
std::vector<u8> g_tls_template;
constexpr u64 kBlockSize = 0x4000;
constexpr u64 kTemplateOffset = 16;
}  // namespace

void set_tls_template(u64 start, u64 end) {
  if (end <= start) {
    g_tls_template.clear();
    return;
  }
  const u8* p = reinterpret_cast<const u8*>(start);
  g_tls_template.assign(p, p + (end - start));
}

void init_tls_block(u64 block) {
  // Never past the block, whatever the template's size.
  u64 n = std::min<u64>(g_tls_template.size(), kBlockSize - kTemplateOffset);
  if (n) std::memcpy(reinterpret_cast<void*>(block + kTemplateOffset), g_tls_template.data(), n);
}

}  // namespace nx
