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

// Where a placement put the window (x, y) and where it meant to before the clamp to the
// screen's top-left (wanted_x, wanted_y); `made` once there was one.
struct Placement {
  int x = 0, y = 0;
  int wanted_x = 0, wanted_y = 0;
  bool made = false;
};
// The window at (x, y), ow x oh, resized to w x h: its centre kept, each coordinate at
// least 0. While the window still sits where `last` put it, the centre is the one `last`
// meant: a shape too wide for the screen pushes the window right, and the way back to a
// narrower shape must not keep that push.
Placement resized_placement(const Placement& last, int x, int y, int ow, int oh, int w, int h);

}  // namespace nx::plat
