// Keys, text and sizes as the window hands them on; no display needed.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <thread>

#include "overlay/overlay.h"
#include "platform/os/file_stream.h"
#include "platform/os/window/game_window.h"
#include "platform/os/input/virtual_keys.h"
#include "platform/os/window/window_layout.h"

namespace nx::plat {
namespace {

// Letters and digits keep their ASCII codes, F1 to F24 run from 112 to 135, keypad digits start at
// 96, and left and right modifiers keep separate codes from 160 to 165. Both Enter keys give 13,
// and a scancode with no entry, such as audio mute, gives 0.
TEST(WindowKeys, ScancodesGiveWindowsVirtualKeys) {
  struct Case {
    int scancode;
    int vk;
  } cases[] = {
      {SDL_SCANCODE_A, 'A'},        {SDL_SCANCODE_Z, 'Z'},          {SDL_SCANCODE_0, '0'},
      {SDL_SCANCODE_9, '9'},        {SDL_SCANCODE_F1, 112},         {SDL_SCANCODE_F11, 122},
      {SDL_SCANCODE_F24, 135},      {SDL_SCANCODE_SPACE, 32},       {SDL_SCANCODE_RETURN, 13},
      {SDL_SCANCODE_KP_ENTER, 13},  {SDL_SCANCODE_ESCAPE, 27},      {SDL_SCANCODE_LEFT, 37},
      {SDL_SCANCODE_UP, 38},        {SDL_SCANCODE_RIGHT, 39},       {SDL_SCANCODE_DOWN, 40},
      {SDL_SCANCODE_KP_0, 96},      {SDL_SCANCODE_KP_9, 105},       {SDL_SCANCODE_LSHIFT, 160},
      {SDL_SCANCODE_RSHIFT, 161},   {SDL_SCANCODE_LCTRL, 162},      {SDL_SCANCODE_RCTRL, 163},
      {SDL_SCANCODE_LALT, 164},     {SDL_SCANCODE_RALT, 165},       {SDL_SCANCODE_SEMICOLON, 186},
      {SDL_SCANCODE_UNKNOWN, 0},    {SDL_SCANCODE_AUDIOMUTE, 0},
  };
  // Streaming the scancode names the failing row, because one loop checks every case.
  for (const Case& c : cases) EXPECT_EQ(virtual_key_from_scancode(c.scancode), c.vk) << c.scancode;
  // Key events carry the generic modifier codes.
  EXPECT_EQ(generic_virtual_key(160), 16);
  // Both shift codes, 160 and 161, fold to 16; right Ctrl 163 folds to 17 and right Alt 165 to 18.
  // A code with no left/right pair, such as 'J', passes through unchanged.
  EXPECT_EQ(generic_virtual_key(161), 16);
  EXPECT_EQ(generic_virtual_key(163), 17);
  EXPECT_EQ(generic_virtual_key(165), 18);
  EXPECT_EQ(generic_virtual_key('J'), 'J');
  // Back to scancodes for key names: generic codes give the left key, Enter the main one.
  EXPECT_EQ(scancode_from_virtual_key(16), SDL_SCANCODE_LSHIFT);
  EXPECT_EQ(scancode_from_virtual_key(17), SDL_SCANCODE_LCTRL);
  EXPECT_EQ(scancode_from_virtual_key(13), SDL_SCANCODE_RETURN);
  EXPECT_EQ(scancode_from_virtual_key(74), SDL_SCANCODE_J);
  // 7 maps to no scancode, so the result is 0, the same value as SDL_SCANCODE_UNKNOWN.
  EXPECT_EQ(scancode_from_virtual_key(7), 0);
}

// What the overlay's menu receives for each key the player presses: the window's chain
// from scancode to virtual key to overlay key, as its key events take it.
TEST(WindowKeys, KeysReachTheOverlayAsTheKeysTheMenuActsOn) {
  const struct {
    int scancode;
    overlay::Key key;
  } cases[] = {
      {SDL_SCANCODE_UP, overlay::kKeyUp},          {SDL_SCANCODE_DOWN, overlay::kKeyDown},
      {SDL_SCANCODE_LEFT, overlay::kKeyLeft},      {SDL_SCANCODE_RIGHT, overlay::kKeyRight},
      {SDL_SCANCODE_PAGEUP, overlay::kKeyPageUp},  {SDL_SCANCODE_PAGEDOWN, overlay::kKeyPageDown},
      {SDL_SCANCODE_HOME, overlay::kKeyHome},      {SDL_SCANCODE_END, overlay::kKeyEnd},
      {SDL_SCANCODE_RETURN, overlay::kKeyEnter},   {SDL_SCANCODE_KP_ENTER, overlay::kKeyEnter},
      {SDL_SCANCODE_ESCAPE, overlay::kKeyEscape},  {SDL_SCANCODE_BACKSPACE, overlay::kKeyBackspace},
      {SDL_SCANCODE_DELETE, overlay::kKeyDelete},  {SDL_SCANCODE_SPACE, overlay::kKeySpace},
      {SDL_SCANCODE_TAB, overlay::kKeyTab},        {SDL_SCANCODE_LSHIFT, overlay::kKeyShift},
      {SDL_SCANCODE_RSHIFT, overlay::kKeyShift},   {SDL_SCANCODE_LCTRL, overlay::kKeyCtrl},
      {SDL_SCANCODE_RCTRL, overlay::kKeyCtrl},     {SDL_SCANCODE_LALT, overlay::kKeyNone},
      {SDL_SCANCODE_A, overlay::kKeyNone},         {SDL_SCANCODE_F2, overlay::kKeyNone},
      {SDL_SCANCODE_KP_2, overlay::kKeyNone},      {SDL_SCANCODE_UNKNOWN, overlay::kKeyNone},
  };
  // The chain runs in the same order the window's key events use: scancode, then virtual key, then
  // generic folding. That is why right Shift and right Ctrl reach the menu exactly as the left
  // keys do. Letters, function keys, keypad digits and Alt all arrive as kKeyNone.
  for (const auto& c : cases) {
    const int vk = generic_virtual_key(virtual_key_from_scancode(c.scancode));
    EXPECT_EQ(overlay_key(std::uint64_t(vk)), c.key) << SDL_GetScancodeName(SDL_Scancode(c.scancode));
  }
  // The low 32 bits alone would be 40, which is Down. kKeyNone is expected here, so the high bits
  // must make the value fail rather than be dropped.
  EXPECT_EQ(overlay_key(0x100000000ull + 40), overlay::kKeyNone) << "only the low codes are keys";
}

TEST(WindowKeys, KeyNames) {
  EXPECT_STREQ(overlay_key_name(32), "Space");
  EXPECT_STREQ(overlay_key_name(74), "J");
  EXPECT_STREQ(overlay_key_name(7), "VK 7");  // no key gives it
  // The text stays until the same thread asks again.
  const char* first = overlay_key_name(13);
  // The copy is taken before another thread asks for a name. If the returned text were shared
  // between threads, the call for 27 could overwrite it and the comparison would fail.
  std::string copy = first;
  std::thread([] { overlay_key_name(27); }).join();
  EXPECT_EQ(copy, first);
}

// Each malformed sequence collapses into a single U+FFFD and decoding resumes at the next byte.
// This covers truncated, stray, overlong and surrogate forms alike.
TEST(WindowKeys, TextBecomesCodePoints) {
  using V = std::vector<unsigned>;
  EXPECT_EQ(text_code_points("a"), V({'a'}));
  EXPECT_EQ(text_code_points("\xC3\xA9"), V({0xE9}));                     // é
  EXPECT_EQ(text_code_points("\xE2\x82\xAC"), V({0x20AC}));               // €
  EXPECT_EQ(text_code_points("\xF0\x9F\x98\x80x"), V({0x1F600, 'x'}));    // outside the basic plane: one
  EXPECT_EQ(text_code_points("\xC3"), V({0xFFFD}));                       // cut short
  EXPECT_EQ(text_code_points("\x80z"), V({0xFFFD, 'z'}));                 // stray continuation
  EXPECT_EQ(text_code_points("\xC0\xAF"), V({0xFFFD}));                   // overlong
  EXPECT_EQ(text_code_points("\xED\xA0\x80"), V({0xFFFD}));               // a surrogate
  // A three-byte lead followed by only one continuation byte gives one U+FFFD, and the 'z' after
  // it is still decoded rather than swallowed.
  EXPECT_EQ(text_code_points("\xE2\x82z"), V({0xFFFD, 'z'}));
  EXPECT_EQ(text_code_points(""), V());
}

// Each expected size traces one rule: the height is eight tenths of the screen height but at least
// 540, and the width is that height times the resolution's ratio, truncated. For example 1440
// gives 1152, then 2560 / 1080 × 1152 = 2730.67, so 2730; 1080 gives 864 and 864 × 16 / 9 = 1536;
// 600 gives 480, which is raised to 540 and gives 960.
TEST(WindowSize, DefaultClientSize) {
  struct Case {
    int screen_height;
    const char* resolution;
    int w, h;
  } cases[] = {
      {1440, "2560x1080", 2730, 1152},  // 1152 = 1440 x 8 / 10
      {1080, "", 1536, 864},
      {600, "", 960, 540},  // never below 540
      {1440, "1920x0", 1152 * 1920, 1152},  // a ratio height of 0 counts as 1
      {1440, "wide", 2048, 1152},           // not "%ux%u": 16:9
  };
  for (const Case& c : cases) {
    ClientSize s = default_client_size(c.screen_height, c.resolution);
    EXPECT_EQ(s.w, c.w) << c.screen_height << " " << c.resolution;
    EXPECT_EQ(s.h, c.h) << c.screen_height << " " << c.resolution;
  }
}

// A stream whose writes block until released: a guest file write in progress.
struct SlowFile {
  std::mutex m;
  std::condition_variable cv;
  // writing tells the test that the write callback has been entered, and released lets that
  // callback return. Both are read and changed only while m is held.
  bool writing = false, released = false;
};

// With nothing writing, even a zero limit succeeds. A short limit must fail while a write is held,
// and a long limit must succeed once that write ends.
TEST(WindowClose, WaitsForAFileWriteInProgress) {
  EXPECT_TRUE(wait_file_writes(0)) << "nothing writes";
  SlowFile slow;
  // fopencookie gives a FILE whose writes go through io.write, so the data that write_at passes on
  // blocks inside the callback. The seek callback reports position 0 and success, so seeking to
  // offset 0 on this stream cannot fail.
  cookie_io_functions_t io{};
  io.write = [](void* c, const char*, size_t n) -> ssize_t {
    auto* s = static_cast<SlowFile*>(c);
    std::unique_lock<std::mutex> lock(s->m);
    s->writing = true;
    s->cv.notify_all();
    s->cv.wait(lock, [&] { return s->released; });
    return ssize_t(n);
  };
  io.seek = [](void*, off64_t* pos, int) -> int {
    *pos = 0;
    return 0;
  };
  FILE* f = fopencookie(&slow, "w", io);
  ASSERT_NE(f, nullptr);
  bool ok = false;
  // The write blocks until it is released, so it runs on a thread of its own.
  std::thread writer([&] { ok = write_at(f, 0, "save", 4); });
  {
    // Waiting for writing guarantees the write is really in progress. Without this wait, the next
    // check could run before the write starts and see nothing to wait for.
    std::unique_lock<std::mutex> lock(slow.m);
    slow.cv.wait(lock, [&] { return slow.writing; });
  }
  EXPECT_FALSE(wait_file_writes(20'000'000)) << "the write is still held";
  // The release comes from another thread while wait_file_writes is already waiting. This shows
  // that the wait ends when the write finishes, not only when no write was in flight.
  std::thread release([&] {
    std::lock_guard<std::mutex> lock(slow.m);
    slow.released = true;
    slow.cv.notify_all();
  });
  EXPECT_TRUE(wait_file_writes(120'000'000'000ull));
  release.join();
  writer.join();
  EXPECT_TRUE(ok);
  // The stream is closed only after the writer has joined, so no write is still using it.
  std::fclose(f);
}

}  // namespace
}  // namespace nx::plat
