// Written by scripts/make_overlay_fonts.py: the characters outside the main faces'
// ranges that the overlay's and the launcher's texts use.
#pragma once

namespace nx::overlay::ui {

inline constexpr const char* kLocalizedGlyphs = "ıВклыإاتشغفقليオフン关启啟开閉開關闭끔켬";
inline constexpr const char* kAdditionalLocalizedGlyphs = "";
inline constexpr const char* kLauncherLocalizedGlyphs = "";
inline constexpr const char* kKoreanHelpGlyphs = "";
inline constexpr const char* kAdditionalHelpGlyphs = "";
inline constexpr const char* kExtraLocalizedGlyphs = "";

}  // namespace nx::overlay::ui
