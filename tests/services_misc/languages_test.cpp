#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/svc_settings.h"

namespace {

using namespace nx;

std::string unpack(u64 code) {
  char text[9] = {};
  std::memcpy(text, &code, 8);
  return text;
}

TEST(Languages, ConsoleTableInOrder) {
  const char* want[] = {"ja", "en-US", "fr",    "de",    "it",     "es",      "zh-CN",   "ko",   "nl",
                        "pt", "ru",    "zh-TW", "en-GB", "fr-CA",  "es-419",  "zh-Hans", "zh-Hant", "pt-BR"};
  ASSERT_EQ(std::size(settings::kLanguages), settings::kLanguageCount);
  for (u32 i = 0; i < settings::kLanguageCount; ++i) {
    EXPECT_STREQ(settings::kLanguages[i], want[i]);
    EXPECT_EQ(unpack(settings::pack_language(settings::kLanguages[i])), want[i]);
  }
}

TEST(Languages, PackedFromTheLowestByte) {
  EXPECT_EQ(settings::pack_language("ja"), 0x616Au);
  // Seven text bytes and one zero byte above them.
  EXPECT_EQ(settings::pack_language("zh-Hant"), 0x00746E61482D687Au);
  EXPECT_EQ(settings::pack_language("en-US"), 0x53552D6E65u);
}

}  // namespace
