// Keys and text as the platform hands them on: Windows virtual-key numbers (the
// settings file stores bindings as those), overlay key codes and Unicode code points.
#pragma once
#include <vector>

namespace nx::plat {

// SDL scancode -> virtual key (left and right Shift, Ctrl and Alt stay apart); 0 unknown.
int virtual_key_from_scancode(int scancode);
// Virtual key -> the first scancode that gives it (generic Shift, Ctrl, Alt give the
// left ones); 0 unknown.
int scancode_from_virtual_key(int virtual_key);
// The generic code key events carry: Shift 16, Ctrl 17, Alt 18 for either side.
int generic_virtual_key(int virtual_key);
// UTF-8 text -> code points; a malformed sequence gives U+FFFD.
std::vector<unsigned> text_code_points(const char* utf8);

}  // namespace nx::plat
