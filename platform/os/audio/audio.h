// The host's audio output: one SDL2 device of 16-bit samples at 48 kHz, stereo or
// six channels, fed from our own block queue.
#pragma once
#include <cstdint>

namespace nx::plat {

// `channels` is 2 or 6. `done` is remembered first, also on failure; it runs on the
// device's thread for every block that has played, outside the queue's lock. False
// with NX_HEADLESS or NX_MUTE set, or when the device cannot be opened.
bool audio_open(void (*done)(void*), int channels);
// Copies the block and queues it; false (nothing queued, nothing counted) with no
// open device or when the queue is full.
bool audio_submit(const void* data, std::uint64_t bytes, void* context);
// Blocks submitted and not yet played.
std::uint32_t audio_queued();
// Nothing to do on this host.
void audio_pause(bool paused);

}  // namespace nx::plat
