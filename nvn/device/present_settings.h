// The presentation choices the PC settings push: FSR 1, FXAA and the vsync mode.
// Set from any thread; the present path reads them at its next frame.
#pragma once

namespace nx::nvn {

// Sharpness in stops, clamped to 0..2.
void set_fsr(bool on, float sharpness);
void set_fxaa(bool on);
// 0 on, 1 fast, 2 adaptive, 3 off; any other value becomes 1. Returns the previous mode.
int set_vsync(int mode);

bool fsr_on();
float fsr_sharpness();
bool fxaa_on();
int vsync_wanted();

}  // namespace nx::nvn
