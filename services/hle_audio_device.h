// What the renderer's capture and the audio output stream share: the one host output.
#pragma once
#include "runtime/types.h"
#include "services/hle_audio_mix.h"

namespace nx::audio {

// Opens the host output once per process (6 channels for 5.1, falling back to 2);
// later calls answer the first result.
bool device_open();
// Channels of the opened output (2 until it opened).
int device_channels();
// A played buffer of the audio output stream.
void out_release(u64 buffer);

// The renderer implementation object a handle leads to: one of the handle's eight
// words, or one of their own first eight words, whose first word is `address_point`.
// Only readable guest memory is read. 0 when none matches.
u64 find_renderer_impl(u64 handle, u64 address_point);

// One run of the guest's command-list processor as the capture reads it.
struct Run {
  u32 samples = 0;
  u32 rate = 0;
  int nsinks = 0;
  SinkInputs sinks[8];  // the enabled device sinks with buffers and inputs, in order
};
// Walks the processor's commands; false when it has none or cannot be read. Inputs
// that are not readable guest memory read as silence. Logs the first device sink.
bool read_run(u64 processor, int device_channels, Run& run);

}  // namespace nx::audio
