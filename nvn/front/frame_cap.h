// The frame cap the present pacing holds to, set by the PC settings.
#pragma once

namespace nx::nvn {

// 30, 60, 90, 120 or 144 frames per second; any other number gives 60.
void set_frame_cap(int fps);
int frame_cap();

}  // namespace nx::nvn
