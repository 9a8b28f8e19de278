// The game window's sizes before and while it exists (platform-internal).
#pragma once
#include <string>

namespace nx::plat {

struct ClientSize {
  int w;
  int h;
};

// The default client size on a screen `screen_height` pixels high: 16:9, or the ratio
// of `resolution` ("%ux%u", NX_RESOLUTION), at 8/10 of the screen height, at least 540.
ClientSize default_client_size(int screen_height, const std::string& resolution);
// The primary screen's size (1920 x 1080 when no display answers).
ClientSize primary_screen_size();
// The client size the window gets: the stored size when both parts are above 0,
// else the default size.
ClientSize planned_client_size();

}  // namespace nx::plat
