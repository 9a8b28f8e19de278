// Reading one run of the guest's command-list processor: its device sinks' inputs.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/log.h"
#include "runtime/memory.h"
#include "services/hle_audio_device.h"

namespace nx::audio {

namespace {

constexpr u32 kMagic = 0xCAFEBABE;
constexpr u8 kDownmix = 17;
constexpr u8 kDeviceSink = 19;
constexpr u64 kSinkEnd = 0x140;  // the sink fields end after the six indices
constexpr u64 kInputBytes = kFrames * 4;

const s32 kSilence[kFrames] = {};
std::atomic<bool> g_sink_logged{false};

template <class T>
T read_guest(u64 addr) {
  T v;
  std::memcpy(&v, reinterpret_cast<const void*>(addr), sizeof(T));
  return v;
}

// One input's 240 samples, or silence when they are not readable guest memory.
const s32* sink_input(u64 buffers, s16 index) {
  u64 a = buffers + u64(s64(index)) * kInputBytes;
  if (!guest_readable(a, kInputBytes)) return kSilence;
  return reinterpret_cast<const s32*>(a);
}

}  // namespace

bool read_run(u64 processor, int device_channels, Run& run) {
  if (!guest_readable(processor, 0x2C)) return false;
  u64 list = read_guest<u64>(processor);
  u32 count = read_guest<u32>(processor + 0x1c);
  run.samples = read_guest<u32>(processor + 0x20);
  run.rate = read_guest<u32>(processor + 0x28);
  run.nsinks = 0;
  if (count == 0) return false;
  bool downmixed = false;
  u64 p = list + 0x20;
  for (u32 i = 0; i < count; ++i) {
    if (!guest_readable(p, 8) || read_guest<u32>(p) != kMagic) break;
    u8 enabled = read_guest<u8>(p + 4), type = read_guest<u8>(p + 5);
    s16 size = read_guest<s16>(p + 6);
    if (enabled && type == kDownmix) downmixed = true;
    if (enabled && type == kDeviceSink && guest_readable(p, kSinkEnd)) {
      u64 buffers = read_guest<u64>(p + 0x128);
      u32 inputs = read_guest<u32>(p + 0x130);
      if (!g_sink_logged.exchange(true)) {
        char name[0x109] = {};
        std::memcpy(name, reinterpret_cast<const void*>(p + 0x20), 0x108);
        nx::log("audio: device sink '%s', %u inputs%s, %u samples at %u Hz -> %d ch host", name, inputs,
                downmixed ? " (downmixed to stereo)" : "", run.samples, run.rate, device_channels);
      }
      if (buffers && inputs && run.nsinks < int(std::size(run.sinks))) {
        SinkInputs& in = run.sinks[run.nsinks++];
        s16 index[6];
        std::memcpy(index, reinterpret_cast<const void*>(p + 0x134), sizeof(index));
        int roles = inputs >= 6 ? 6 : int(std::min<u32>(inputs, 2));
        for (int k = 0; k < 6; ++k) in.role[k] = k < roles ? sink_input(buffers, index[k]) : kSilence;
        if (inputs == 1) in.role[1] = in.role[0];
        in.surround = inputs >= 6 && !downmixed;
      }
    }
    // A size below the header would walk in place or backwards.
    if (size < 8) break;
    p += u64(size);
  }
  return true;
}

}  // namespace nx::audio
