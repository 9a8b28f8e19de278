#include "nvn/resources/spirv_module.h"

namespace nx::nvn::spv {

bool decode(const u32* words, u64 count, std::vector<Inst>& out) {
  out.clear();
  if (count < kHeaderWords) return false;
  out.reserve((count - kHeaderWords) / 3);  // instructions average over three words
  for (u64 i = kHeaderWords; i < count;) {
    u32 wc = words[i] >> 16;
    // A zero count would never advance; a count past the end would read beyond the module.
    if (wc == 0 || wc > count - i) return false;
    out.push_back({i, words[i] & 0xFFFF, wc});
    i += wc;
  }
  return true;
}

std::string literal_string(const u32* words, u64 max_words) {
  std::string s;
  for (u64 w = 0; w < max_words; ++w) {
    for (int b = 0; b < 4; ++b) {
      char c = char((words[w] >> (8 * b)) & 0xFF);
      if (c == 0) return s;
      s.push_back(c);
    }
  }
  return s;
}

u64 literal_words(const u32* words, u64 max_words) {
  for (u64 w = 0; w < max_words; ++w)
    if ((words[w] >> 24) == 0) return w + 1;
  return max_words;
}

}  // namespace nx::nvn::spv
