// The frame cap the present pacing holds to: the PC setting, lowered by the game's holds
// and overridden by the developer switches.
#pragma once

namespace nx::nvn {

// 30, 60, 90, 120 or 144 frames per second; any other number gives 60.
void set_frame_cap(int fps);
// The effective cap: the setting lowered by the holds.
int frame_cap();
// The effective cap when the holds lower it below the setting, else 0.
int held_frame_cap();
// Holds of the game adaptation (0 releases).
void hold_frame_cap(int fps);
void hold_scene_frame_cap(int fps);
// The setting after NX_FPS_CAP_UNTIL and NX_FPS_CAP.
int frame_cap_setting();
// `fps` lowered by the holds.
int apply_cap_holds(int fps);

}  // namespace nx::nvn
