// The host mix of the game's audio renderer: the device sink's inputs are added into
// one 5 ms mix, which becomes a 16-bit block and goes to the host output through a
// ring of 64 blocks that drops when the device is far ahead and re-primes with four
// blocks after the device ran dry.
#pragma once
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::audio {

constexpr int kFrames = 240;  // one 5 ms tick at 48 kHz
constexpr int kMaxChannels = 6;
constexpr int kBlockSamples = kFrames * kMaxChannels;
constexpr int kRingBlocks = 64;
constexpr int kStatsEvery = 2000;
constexpr u32 kMaxDeviceBlocks = 11;  // pending + queued above this drops
constexpr u32 kPrimeBlocks = 4;

// Where blocks go: the host output, or a stand-in.
struct OutputPort {
  bool (*submit)(const void* data, u64 bytes, void* context);
  u32 (*queued)();
};

struct Capture {
  Capture();
  std::mutex mutex;
  s32 mix[kBlockSamples] = {};
  bool mixed = false;
  s16 blocks[kRingBlocks][kBlockSamples] = {};
  s16 building[kBlockSamples] = {};  // the block being taken
  std::vector<s32> free_list;
  std::vector<s32> pending;
  bool repriming = true;
  u64 taken = 0;
  u64 dropped = 0;
  u64 underruns = 0;
  u64 silent = 0;
  double sum_squares = 0;
  s32 peak = 0;
  std::vector<s16> dump;
};

// The inputs of one sink for one run: the six roles' 240 samples (front left, front
// right, centre, low frequency, rear left, rear right); surround when it has at least
// six inputs and no downmix came before it.
struct SinkInputs {
  const s32* role[6];
  bool surround;
};

// Adds one sink into the mix (mutex held). `channels` is the device's, `mode` 0
// stereo, 1 mono, 2 5.1, `separation` 0..100.
void mix_sink(Capture& c, const SinkInputs& in, int channels, int mode, int separation);

// Takes the mix into c.building (mutex held, mixed set): clamps, zeroes the mix,
// keeps the statistics and logs them every 2000 blocks. True when the block holds
// sound. `queued` is what the statistics line shows as the device queue.
bool take_block(Capture& c, int channels, u32 queued);

// Queues c.building (mutex held) through `out` with the drop and re-prime rules.
void queue_block(Capture& c, int channels, const OutputPort& out);

// A finished block returns to the free list; false when `context` is no ring block.
bool return_block(Capture& c, const void* context);

// Appends c.building to the dump from the first block with sound, and writes the WAV
// once ten seconds are held. `sound` is take_block's answer.
void dump_block(Capture& c, int channels, bool sound, const std::string& path);

// The WAV file of 16-bit samples at 48 kHz; false when it cannot be written.
bool write_wav(const std::string& path, const s16* samples, u64 count, int channels);

}  // namespace nx::audio
