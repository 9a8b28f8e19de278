// The Quick Settings window's texts and choice tables (UTF-8), by menu language
// 0..12: English, Italian, German, French, Spanish, Korean, Japanese, Arabic, Russian,
// Turkish, Dutch, Simplified Chinese, Traditional Chinese.
#pragma once

namespace nx::plat::qs {

constexpr int kLanguages = 13;

extern const char* const kLabels[kLanguages][26];
extern const char* const kInternalResolution[kLanguages][10];
extern const char* const kControlHeaders[kLanguages][2];
extern const char* const kOverlayLabels[kLanguages][6];
extern const char* const kToggleLabels[kLanguages][2];
extern const char* const kOverlayPositions[kLanguages][4];
extern const char* const kLanguageNames[kLanguages];
extern const char* const kGameLanguageNames[12];
extern const char* const kControlActions[16];
extern const char* const kPhysicalNames[16];

// Fixed texts shown in every language.
extern const char* const kRamText;        // "%d GB" detected, "%d GB" suggested
extern const char* const kRamUnknownText;
extern const char* const kThresholdText;
extern const char* const kAstcText;
extern const char* const kPresetNames[2];  // the Controls tab's two layout buttons
extern const char* const kListOpenMark;    // U+25B4
extern const char* const kListClosedMark;  // U+25BE

}  // namespace nx::plat::qs
