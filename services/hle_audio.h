// The game's audio renderer run in process and tapped for the host mix, and the
// audio output mode the PC settings choose.
#pragma once
#include "runtime/types.h"

namespace nx {

// Mode 0 stereo, 1 mono, 2 5.1 (clamped); separation in percent, 0..100. Takes effect
// from the next captured run.
void set_audio_output(s32 mode, s32 separation_percent);
s32 audio_mode();
s32 stereo_separation();

}  // namespace nx
