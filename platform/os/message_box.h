// A message box with the error (or information) icon and no owner window; waits until it
// is closed.
#pragma once
#include <string>

namespace nx::plat {

// Logs the title and text, then shows them when a display exists.
void message_box(const std::string& title, const std::string& text, bool information = false);

}  // namespace nx::plat
