// Small services at the platform's edges: the shell's folder and image pickers, opening
// a folder or web page, UTF-16 text, the touch-control shapes and the button-font aid.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace nx::plat {

// One touch-control circle, normalised to the picture (0..1).
struct OverlayShape {
  float x, y, radius, opacity;
};

// Opens the picker on a thread of its own and returns at once; `done` gets the chosen
// path (UTF-8) on that thread, or "" on cancel or any failure.
void pick_folder(const std::string& title, const std::string& start_folder, std::function<void(std::string)> done);
void pick_image(std::function<void(std::string)> done);
// Opens a folder (made first when missing) in the file manager, or an "http" address
// in the browser.
void open_folder(const std::string& target);
// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string utf16(const std::string& text);
// The touch-control shapes when NX_OVERLAY_DEMO is set; the count written.
std::uint64_t touch_overlay(OverlayShape* out, std::uint64_t max);
// Rebuilds the button-prompt font at `out_path` with the development tree's script;
// true when it ran and succeeded within 15 s.
bool upgrade_button_font(const std::string& out_path);

}  // namespace nx::plat
