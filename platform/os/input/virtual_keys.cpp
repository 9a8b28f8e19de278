// SDL scancodes to Windows virtual keys, key names and text decoding.
#include "platform/os/input/virtual_keys.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/os/window/game_window.h"

namespace nx::plat {

namespace {

// One row of the look-up table: an SDL scancode and the Windows virtual key it gives.
struct KeyPair {
  int scancode;
  int virtual_key;
};

// In scancode order, so the reverse look-up finds the main key before a keypad twin.
constexpr KeyPair kKeys[] = {
    {SDL_SCANCODE_RETURN, 13},       {SDL_SCANCODE_ESCAPE, 27},       {SDL_SCANCODE_BACKSPACE, 8},
    {SDL_SCANCODE_TAB, 9},           {SDL_SCANCODE_SPACE, 32},        {SDL_SCANCODE_MINUS, 189},
    {SDL_SCANCODE_EQUALS, 187},      {SDL_SCANCODE_LEFTBRACKET, 219}, {SDL_SCANCODE_RIGHTBRACKET, 221},
    {SDL_SCANCODE_BACKSLASH, 220},   {SDL_SCANCODE_NONUSHASH, 220},   {SDL_SCANCODE_SEMICOLON, 186},
    {SDL_SCANCODE_APOSTROPHE, 222},  {SDL_SCANCODE_GRAVE, 192},       {SDL_SCANCODE_COMMA, 188},
    {SDL_SCANCODE_PERIOD, 190},      {SDL_SCANCODE_SLASH, 191},       {SDL_SCANCODE_CAPSLOCK, 20},
    {SDL_SCANCODE_PRINTSCREEN, 44},  {SDL_SCANCODE_SCROLLLOCK, 145},  {SDL_SCANCODE_PAUSE, 19},
    {SDL_SCANCODE_INSERT, 45},       {SDL_SCANCODE_HOME, 36},         {SDL_SCANCODE_PAGEUP, 33},
    {SDL_SCANCODE_DELETE, 46},       {SDL_SCANCODE_END, 35},          {SDL_SCANCODE_PAGEDOWN, 34},
    {SDL_SCANCODE_RIGHT, 39},        {SDL_SCANCODE_LEFT, 37},         {SDL_SCANCODE_DOWN, 40},
    {SDL_SCANCODE_UP, 38},           {SDL_SCANCODE_NUMLOCKCLEAR, 144}, {SDL_SCANCODE_KP_DIVIDE, 111},
    {SDL_SCANCODE_KP_MULTIPLY, 106}, {SDL_SCANCODE_KP_MINUS, 109},    {SDL_SCANCODE_KP_PLUS, 107},
    {SDL_SCANCODE_KP_ENTER, 13},     {SDL_SCANCODE_KP_PERIOD, 110},   {SDL_SCANCODE_NONUSBACKSLASH, 226},
    {SDL_SCANCODE_APPLICATION, 93},  {SDL_SCANCODE_LCTRL, 162},       {SDL_SCANCODE_LSHIFT, 160},
    {SDL_SCANCODE_LALT, 164},        {SDL_SCANCODE_LGUI, 91},         {SDL_SCANCODE_RCTRL, 163},
    {SDL_SCANCODE_RSHIFT, 161},      {SDL_SCANCODE_RALT, 165},        {SDL_SCANCODE_RGUI, 92},
};

}  // namespace

// Ranges come first, then the table. For example, SDL_SCANCODE_C gives 'A' + 2 = 67, and F13
// starts at 124 because F1..F12 fill 112..123.
int virtual_key_from_scancode(int sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
  if (sc == SDL_SCANCODE_0) return '0';
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return 112 + (sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return 124 + (sc - SDL_SCANCODE_F13);
  // Keypad digits get their own codes, so keypad 1..9 give 97..105 and keypad 0 gives 96.
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return 97 + (sc - SDL_SCANCODE_KP_1);
  if (sc == SDL_SCANCODE_KP_0) return 96;
  for (const KeyPair& k : kKeys)
    if (k.scancode == sc) return k.virtual_key;
  // Scancodes that neither a range nor the table covers give 0.
  return 0;
}

// The generic Shift, Ctrl and Alt become their left-side codes before the search.
int scancode_from_virtual_key(int vk) {
  if (vk == 16) vk = 160;
  if (vk == 17) vk = 162;
  if (vk == 18) vk = 164;
  // Tries each scancode in rising order through the forward map, so the lowest scancode wins.
  // Enter 13 gives SDL_SCANCODE_RETURN rather than KP_ENTER, and 220 gives BACKSLASH rather than
  // NONUSHASH.
  for (int sc = SDL_SCANCODE_A; sc < SDL_NUM_SCANCODES; ++sc)
    if (virtual_key_from_scancode(sc) == vk) return sc;
  return 0;
}

int generic_virtual_key(int vk) {
  if (vk == 160 || vk == 161) return 16;
  if (vk == 162 || vk == 163) return 17;
  if (vk == 164 || vk == 165) return 18;
  return vk;
}

std::vector<unsigned> text_code_points(const char* utf8) {
  std::vector<unsigned> out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (p && *p) {
    unsigned c = *p;
    // The lead byte sets how many continuation bytes follow; -1 marks a byte that cannot start a
    // sequence.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    unsigned cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    int i = 1;
    for (; extra > 0 && i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) break;
      // For example, C3 A9 starts with cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
      cp = cp << 6 | (p[i] & 0x3F);
    }
    static constexpr unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
    // extra < 0 is tested first, so kMin is never indexed with -1. kMin rejects overlong forms: C0
    // 80 decodes to 0, which is below 0x80. i <= extra means a continuation byte was missing.
    bool bad = extra < 0 || i <= extra || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
    out.push_back(bad ? 0xFFFD : cp);
    // A truncated sequence skips the lead byte and the continuations that were read, so the byte
    // that broke it starts the next code point.
    p += bad && extra != 0 ? (extra < 0 ? 1 : i) : extra + 1;
  }
  return out;
}

// Only the listed virtual keys have overlay codes; every other key gives 0.
int overlay_key(std::uint64_t vk) {
  switch (vk) {
    case 8: return 12;
    case 9: return 1;
    case 13: return 10;
    case 16: return 15;
    case 17: return 16;
    case 27: return 11;
    case 32: return 14;
    case 33: return 6;
    case 34: return 7;
    case 35: return 9;
    case 36: return 8;
    case 37: return 2;
    case 38: return 4;
    case 39: return 3;
    case 40: return 5;
    case 46: return 13;
    default: return 0;
  }
}

const char* overlay_key_name(int vk) {
  // The name lives in a per-thread buffer, so the returned pointer stays valid only until the next
  // call on the same thread.
  thread_local char name[64];
  int sc = scancode_from_virtual_key(vk);
  // The layout's name once the window's video has started, else the key's US name.
  const char* text = sc ? SDL_GetKeyName(SDL_GetKeyFromScancode(SDL_Scancode(sc))) : "";
  if (sc && (!text || !text[0])) text = SDL_GetScancodeName(SDL_Scancode(sc));
  if (text && text[0])
    std::snprintf(name, sizeof name, "%s", text);
  else
    std::snprintf(name, sizeof name, "VK %d", vk);
  return name;
}

}  // namespace nx::plat
