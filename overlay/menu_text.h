// The Quick Settings menu's texts by menu language 0..12 (English, Italian, German,
// French, Spanish, Korean, Japanese, Arabic, Russian, Turkish, Dutch, Simplified
// Chinese, Traditional Chinese). Texts the native window also shows are taken from its
// tables, so both menus say the same.
#pragma once

namespace nx::overlay {

inline constexpr int kMenuLanguages = 13;

// The menu's 23 main labels in one language.
struct Labels {
  const char* text[23];
  const char* operator[](int i) const { return text[i]; }
};

// The labels of a menu language (clamped to 0..12).
const Labels& labels_for(int language);
// Entry i of a table for a language; English where the table has no translation.
const char* common_text(int language, int i);    // 12
const char* aspect_text(int language, int i);    // 3
const char* internal_text(int language, int i);  // 10
const char* audio_text(int language, int i);     // 8
const char* input_text(int language, int i);     // 14
const char* header_text(int language, int i);    // 2
const char* overlay_label(int language, int i);  // 6
const char* position_text(int language, int i);  // 4
const char* direction_text(int language, int i);  // 8
const char* anisotropy_toast(int language);
// The Quit row's value while armed ("Press again to quit").
const char* quit_armed_text(int language);
// The footer hints' labels: Select, Back, Tab, Close, then the closing keys.
const char* hint_label(int language, int i);  // 5
const char* language_name(int language);
const char* game_language_name(int i);  // 12
// The first twelve action names (the d-pad's come from direction_text 0..3).
extern const char* const kActions[12];
// The physical inputs after the face buttons (LB .. R3).
extern const char* const kPhysical[8];
// The stored internal-resolution preset of each internal_text entry.
inline constexpr int kInternalOrder[10] = {0, 9, 8, 7, 1, 2, 3, 4, 5, 6};

// The English row descriptions by index 0..26 ("" outside), to reach every description.
inline constexpr int kDescriptionCount = 27;
const char* description_english(int i);
// A row description in the menu language; the English text for language 0 or a text
// without a translation.
const char* translated_desc(const char* english, int language);

}  // namespace nx::overlay
