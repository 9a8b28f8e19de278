#include "services/display_settings.h"

namespace nx {

std::atomic<s32> g_internal_resolution_preset{0};
std::atomic<u32> g_native_width{1920};
std::atomic<s32> g_game_language{0};

namespace {

constexpr u32 kPresetWidths[10] = {0, 1280, 1600, 1920, 2560, 3840, 0, 960, 854, 640};
constexpr const char* codes[kGameLanguageCount] = {"en-US", "it", "de", "fr", "pt-BR", "es",
                                                   "ko",    "ja", "nl", "ru", "zh-Hans", "zh-Hant"};

}  // namespace

void set_internal_resolution_preset(s32 preset) {
  g_internal_resolution_preset.store(preset < 0 ? 0 : preset > 9 ? 9 : preset, std::memory_order_relaxed);
}

u32 internal_resolution_target_width() {
  s32 p = g_internal_resolution_preset.load(std::memory_order_relaxed);
  if (p == 6) return g_native_width.load(std::memory_order_relaxed);
  return p >= 0 && p <= 9 ? kPresetWidths[p] : 0;
}

void set_native_render_width(u32 width) {
  if (width >= 640 && width <= 7680) g_native_width.store(width, std::memory_order_relaxed);
}

void set_game_language(s32 index) {
  g_game_language.store(index < 0 ? 0 : index >= kGameLanguageCount ? kGameLanguageCount - 1 : index,
                        std::memory_order_relaxed);
}

const char* game_language_text(s32 index) {
  return codes[index >= 0 && index < kGameLanguageCount ? index : 0];
}

u64 pack_language_code(const char* text) {
  u64 v = 0;
  for (int i = 0; i < 8 && text[i]; ++i) v |= u64(u8(text[i])) << (8 * i);
  return v;
}

u64 game_language_code() {
  return pack_language_code(game_language_text(g_game_language.load(std::memory_order_relaxed)));
}

}  // namespace nx
