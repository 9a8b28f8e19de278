// Reading "pc-settings.ini": each line is matched against the keys in a fixed order,
// by its start; the first key whose pattern matches and whose value passes takes it.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/os/settings/pc_settings.h"
#include "platform/os/file_read.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::plat {

namespace {

// Matches the start of `line` against literal text with %d (signed 32-bit) and %u
// (unsigned 32-bit) conversions, as sscanf would, except that a number outside its
// conversion's range fails the match instead of wrapping. Text after the last
// conversion is ignored (so a carriage return ends the number).
bool scan(std::string_view line, const char* pattern, long long* out) {
  // i walks the line and n counts numbers written to out, so out needs room for as many
  // conversions as the pattern holds (parse_line passes three, the most any key uses).
  size_t i = 0;
  int n = 0;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%') {
      if (i >= line.size() || line[i] != *p) return false;
      ++i;
      continue;
    }
    // Any conversion letter other than 'u' is read as %d; whitespace before the number is skipped
    // as sscanf would.
    bool is_unsigned = *++p == 'u';
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    size_t digits = i;
    long long v = 0;
    // Once v reaches 2^40 further digits are consumed but not added, so an over-long number stays
    // above every range below and fails the test instead of overflowing; "width=99999999999999" is
    // rejected, not wrapped.
    constexpr long long kCap = 1LL << 40;  // above every accepted magnitude; no overflow
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      if (v < kCap) v = v * 10 + (line[i] - '0');
      ++i;
    }
    // No digits, as in "width=" or "width=-", fails the match.
    if (i == digits) return false;
    if (negative) v = -v;
    long long lo = is_unsigned ? 0 : std::numeric_limits<std::int32_t>::min();
    long long hi = is_unsigned ? std::numeric_limits<std::uint32_t>::max() : std::numeric_limits<std::int32_t>::max();
    // Example: "controller_custom_mask=-1" gives -1 against a %u range of 0..4294967295, so the
    // pattern fails and the line falls to later keys.
    if (v < lo || v > hi) return false;
    out[n++] = v;
  }
  return true;
}

// Values that affect the parse as a whole but are not fields of the record; they live for one call
// of parse_pc_settings_text.
struct Locals {
  long long game_language_version = 0;
};

s32 clamp_to(long long v, s32 lo, s32 hi) { return s32(std::clamp<long long>(v, lo, hi)); }
bool in(long long v, long long lo, long long hi) { return v >= lo && v <= hi; }

struct Key {
  const char* pattern;
  // False when the value fails the key's check: the line then tries the keys after it.
  bool (*take)(PcMenuState& s, const long long* v, Locals& l);
};

// FLAG turns any nonzero value into true, CLAMP saturates out-of-range values rather than
// rejecting the line, and ONE_IF_POSITIVE maps values above 0 to 1 and the rest to 0.
#define FLAG(name) {#name "=%d", [](PcMenuState& s, const long long* v, Locals&) { s.name = v[0] != 0; return true; }}
#define CLAMP(name, lo, hi) \
  {#name "=%d", [](PcMenuState& s, const long long* v, Locals&) { s.name = clamp_to(v[0], lo, hi); return true; }}
#define ONE_IF_POSITIVE(name) \
  {#name "=%d", [](PcMenuState& s, const long long* v, Locals&) { s.name = v[0] > 0 ? 1 : 0; return true; }}

// Patterns match literally up to each number, so "game_language_version=2" fails
// "game_language=%d" at '_' and "pad_mask_1" fails "pad_%d_%d" at 'm'. Width and height reject
// out-of-range values, so the line falls through and the earlier value or default stays.
const Key kKeys[] = {
    {"width=%d",
     [](PcMenuState& s, const long long* v, Locals&) { return in(v[0], 640, 7680) && (s.width = s32(v[0]), true); }},
    {"height=%d",
     [](PcMenuState& s, const long long* v, Locals&) { return in(v[0], 360, 4320) && (s.height = s32(v[0]), true); }},
    CLAMP(aspect_ratio, 0, 2),
    CLAMP(internal_resolution, 0, 9),
    CLAMP(volume, 0, 200),
    CLAMP(audio_mode, 0, 2),
    CLAMP(stereo_separation, 0, 100),
    FLAG(muted),
    FLAG(fullscreen),
    FLAG(always_on_top),
    CLAMP(language, 0, 12),
    CLAMP(game_language, 0, 11),
    {"game_language_version=%d",
     [](PcMenuState&, const long long* v, Locals& l) { l.game_language_version = v[0]; return true; }},
    {"memory_limit_gb=%d",
     [](PcMenuState& s, const long long* v, Locals&) { s.memory_limit_gb = v[0] < 3 ? 2 : clamp_to(v[0], 2, 32); return true; }},
    FLAG(low_vram_profile),
    FLAG(keyboard_separate),
    ONE_IF_POSITIVE(controller_preset),
    CLAMP(button_icons, 0, 3),
    FLAG(metrics_enabled),
    FLAG(metric_fps),
    FLAG(metric_one_percent_low),
    FLAG(metric_game_speed),
    FLAG(metric_frametime_graph),
    CLAMP(overlay_position, 0, 3),
    {"controller_custom_mask=%u",
     [](PcMenuState& s, const long long* v, Locals&) { s.controller_custom_mask = u32(v[0]); return true; }},
    ONE_IF_POSITIVE(upscaler),
    CLAMP(fsr_sharpness, 0, 200),
    ONE_IF_POSITIVE(antialiasing),
    CLAMP(anisotropy, 0, 16),
    CLAMP(rumble, 0, 100),
    CLAMP(vsync, 0, 3),
    {"frame_cap=%d",
     [](PcMenuState& s, const long long* v, Locals&) {
       long long f = v[0];
       // Only these five rates survive; any other, for example 75, becomes 60.
       s.frame_cap = f == 30 || f == 60 || f == 90 || f == 120 || f == 144 ? s32(f) : 60;
       return true;
     }},
    {"player_device_%d=%d",
     [](PcMenuState& s, const long long* v, Locals&) {
       // Both indices are range-checked before the store, so a slot outside 0..3 or a device
       // outside 0..6 drops the line and leaves the array untouched.
       return in(v[0], 0, 3) && in(v[1], 0, 6) && (s.player_device[v[0]] = s32(v[1]), true);
     }},
    {"pad_mask_%d=%u",
     [](PcMenuState& s, const long long* v, Locals&) { return in(v[0], 1, 3) && (s.pad_mask[v[0]] = u32(v[1]), true); }},
    {"pad_%d_%d=%d",
     [](PcMenuState& s, const long long* v, Locals&) {
       // Rows start at 1: row 0 is never read from the file, matching the writer, which emits pad
       // rows only for slots 1..3.
       return in(v[0], 1, 3) && in(v[1], 0, 15) && in(v[2], 0, 15) && (s.pad[v[0]][v[1]] = s32(v[2]), true);
     }},
    {"keyboard_%d=%d",
     [](PcMenuState& s, const long long* v, Locals&) {
       // Key codes are limited to 0..255.
       return in(v[0], 0, 15) && in(v[1], 0, 255) && (s.keyboard[v[0]] = s32(v[1]), true);
     }},
    {"controller_%d=%d",
     [](PcMenuState& s, const long long* v, Locals&) {
       return in(v[0], 0, 15) && in(v[1], 0, 15) && (s.controller[v[0]] = s32(v[1]), true);
     }},
};

#undef FLAG
#undef CLAMP
#undef ONE_IF_POSITIVE

// The first key that both matches and accepts wins; a line no key takes, such as a comment or an
// unknown name, leaves the record as it was.
void parse_line(std::string_view line, PcMenuState& s, Locals& l) {
  long long v[3];
  for (const Key& k : kKeys)
    if (scan(line, k.pattern, v) && k.take(s, v, l)) return;
}

}  // namespace

// Lines split on '\n' only; a trailing '\r' is ignored because scan stops after the last number. A
// final line without a newline is still parsed, and a repeated key lets the later line win.
void parse_pc_settings_text(std::string_view text, PcMenuState& s) {
  Locals l;
  while (!text.empty()) {
    size_t end = text.find('\n');
    parse_line(text.substr(0, end), s, l);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // Older writers numbered two languages differently; their choice falls back to 0.
  if (l.game_language_version <= 1 && (s.game_language == 8 || s.game_language == 10)) s.game_language = 0;
  // A stored size that does not fit the chosen aspect gets the aspect's height.
  if (s.width > 0) {
    // Height over width per aspect: 9/16 for 16:9, 27/64 for 21:9 and 9/32 for 32:9.
    static constexpr int kNum[3] = {9, 27, 9}, kDen[3] = {16, 64, 32};
    int a = std::clamp(s.aspect_ratio, 0, 2);
    double ratio = s.height > 0 ? double(s.width) / s.height : 0.0;
    double target = double(kDen[a]) / kNum[a];
    // Example: aspect 1, 2560x1440 has ratio 1.78 against a target of 2.37, off by about 25 %
    // (more than 3 %), so height becomes 2560*27/64 = 1080. Integer division applies, and the
    // result is never below 360. A height of 0 gives ratio 0 and is always replaced.
    if (std::fabs(ratio - target) / target > 0.03) s.height = std::max(s.width * kNum[a] / kDen[a], 360);
  }
}

void export_aspect_switches(s32 aspect_ratio) {
  // The clamp keeps the table index in 0..2 for any stored value.
  int a = std::clamp(aspect_ratio, 0, 2);
  static const char* const kProfile[3] = {"16:9", "21:9", "32:9"};
  static const char* const kUltrawide[3] = {"0", "2560x1080", "3840x1080"};
  static const char* const kResolution[3] = {"1920x1080", "2560x1080", "3840x1080"};
  export_env("NX_ASPECT_PROFILE", kProfile[a]);
  export_env("NX_ULTRAWIDE", kUltrawide[a]);
  export_env("NX_RESOLUTION", kResolution[a]);
  // Each test switch is on for every aspect except 16:9.
  for (const char* name : {"NX_TERRAIN_MOD_ASPECT_TEST", "NX_UW_POWERUP_TEST", "NX_UW_FLOWER_TEST",
                           "NX_UW_FLOWER_ALT_TEST", "NX_UW_MAP_ALIGN_TEST", "NX_UW_MAP_COMPOSITE_TEST",
                           "NX_UW_MAP_CARD_TEST", "NX_UW_MAP_MARKERS_TEST", "NX_UW_MAP_DETAIL_TEST",
                           "NX_UW_SETTINGS_SCISSOR_TEST"})
    export_env(name, a == 0 ? "0" : "1");
}

bool parse_pc_settings_file(const std::filesystem::path& path, PcMenuState& out) {
  std::string text, error;
  // Far above any real settings file.
  constexpr std::uint64_t kMaxSettingsBytes = 1ull << 20;
  // Only a refused read is logged; any other result that is not ok returns false silently, and out
  // keeps the defaults it came with.
  SmallRead r = read_small_file(path.string(), kMaxSettingsBytes, text, error);
  if (r == SmallRead::refused)
    nx::log("settings: can't read %s (%s); the defaults stay", path.string().c_str(), error.c_str());
  if (r != SmallRead::ok) return false;
  parse_pc_settings_text(text, out);
  // The aspect switches are exported only after a successful read.
  export_aspect_switches(out.aspect_ratio);
  return true;
}

}  // namespace nx::plat
