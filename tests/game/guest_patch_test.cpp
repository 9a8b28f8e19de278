// The site check every replacement goes through: only whole, aligned code inside the main
// module's text that equals the expected words is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "game/guest_patch.h"
#include "game/frame_step_page.h"
#include "runtime/memory.h"
#include "tests/game/guest_sites_fixture.h"

namespace nx::game {
namespace {

using namespace test_sites;

TEST(GuestPatch, SitesMatchOnlyWholeAlignedCodeInTheText) {
  const LoadedModule* m = main_module();
  ASSERT_NE(m, nullptr);
  const u64 code = offset_of("orbel_body_off"), text = m->info->text_size;
  // The text's last word that is code (padding reads as zero, which never matches), and
  // how many words from it reach one past the text's end.
  u64 last = text - 4;
  while (*reinterpret_cast<const u32*>(m->base + last) == 0) last -= 4;
  const u32 past = u32((text - last) / 4 + 1);
  ASSERT_LE(past, 8u);
  struct Case {
    const char* what;
    u64 offset;
    u32 count;
    bool match;
  };
  // Each site is compared with the words it really holds, so only the placement decides.
  const Case cases[] = {
      {"aligned code", code, 8, true},
      {"one word of it", code, 1, true},
      {"one byte in", code + 1, 8, false},
      {"two bytes in", code + 2, 8, false},
      {"three bytes in", code + 3, 4, false},
      {"the text's last code", last, past - 1, true},
      {"one word past the text's end", last, past, false},
      {"at the text's end", text, 1, false},
      {"offset 0", 0, 8, false},
      {"no words", code, 0, false},
      {"nine words", code, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    u32 words[9] = {};
    const u64 bytes = 4ull * std::min(c.count, 9u);
    if (guest_readable(m->base + c.offset, bytes))
      std::memcpy(words, reinterpret_cast<const void*>(m->base + c.offset), bytes);
    EXPECT_EQ(site_matches(*m, c.offset, words, c.count), c.match);
  }
  u32 words[8];
  std::memcpy(words, reinterpret_cast<const void*>(m->base + code), sizeof words);
  EXPECT_TRUE(site_matches(*m, code, words));
  words[7] ^= 1;
  EXPECT_FALSE(site_matches(*m, code, words)) << "one word differs";
  const u32 zeros[8] = {};
  EXPECT_FALSE(site_matches(*m, code, zeros)) << "all-zero words never match";
}

}  // namespace
}  // namespace nx::game
