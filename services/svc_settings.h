// The system settings service "set": the console's language table.
#pragma once
#include "runtime/types.h"

namespace nx::settings {

// The console's language codes in the console's order (distinct from the game
// language table the PC settings index).
inline constexpr const char* kLanguages[18] = {
    "ja", "en-US", "fr",    "de",    "it",     "es",      "zh-CN",   "ko",   "nl",
    "pt", "ru",    "zh-TW", "en-GB", "fr-CA",  "es-419",  "zh-Hans", "zh-Hant", "pt-BR"};
constexpr u32 kLanguageCount = 18;

// An index past the table.
constexpr u32 kResultLanguageOutOfRange = 0x4E269;

// A language code as it travels: its text bytes from the lowest byte up, the rest zero.
constexpr u64 pack_language(const char* code) {
  u64 v = 0;
  for (int i = 0; i < 8 && code[i]; ++i) v |= u64(u8(code[i])) << (8 * i);
  return v;
}

}  // namespace nx::settings
