#include "services/hle_audio_mix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "runtime/log.h"

namespace nx::audio {

Capture::Capture() {
  free_list.reserve(kRingBlocks);
  for (int i = kRingBlocks - 1; i >= 0; --i) free_list.push_back(i);
  pending.reserve(kRingBlocks);
}

namespace {

s32 clamp32(s64 v) {
  return s32(std::clamp<s64>(v, std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max()));
}

void add_sat(s32& word, s32 v) { word = clamp32(s64(word) + v); }

}  // namespace

void mix_sink(Capture& c, const SinkInputs& in, int channels, int mode, int separation) {
  if (channels == 6) {
    for (int f = 0; f < kFrames; ++f) {
      s32* frame = c.mix + f * 6;
      if (in.surround) {
        for (int k = 0; k < 6; ++k) add_sat(frame[k], in.role[k][f]);
      } else {
        add_sat(frame[0], in.role[0][f]);
        add_sat(frame[1], in.role[1][f]);
      }
    }
    c.mixed = true;
    return;
  }
  for (int f = 0; f < kFrames; ++f) {
    s64 l = in.role[0][f], r = in.role[1][f];
    if (in.surround) {
      s64 centre = in.role[2][f];
      l += (centre + in.role[4][f]) * 707 / 1000;
      r += (centre + in.role[5][f]) * 707 / 1000;
    }
    s64 ol, orr;
    if (mode == 1) {
      ol = orr = (l + r) / 2;
    } else if (separation < 100) {
      s64 mid = (l + r) / 2, side = (l - r) / 2;
      s64 d = side * separation / 100;
      ol = mid + d;
      orr = mid - d;
    } else {
      ol = l;
      orr = r;
    }
    // Saturating like the six-channel path: a wrap-around would turn a loud peak
    // into full-scale noise of the other sign.
    add_sat(c.mix[f * 2], clamp32(ol));
    add_sat(c.mix[f * 2 + 1], clamp32(orr));
  }
  c.mixed = true;
}

bool take_block(Capture& c, int channels, u32 queued) {
  c.mixed = false;
  int n = channels * kFrames;
  bool sound = false;
  for (int i = 0; i < n; ++i) {
    s32 v = c.mix[i];
    c.mix[i] = 0;
    if (v) sound = true;
    s32 s = std::clamp(v, -32768, 32767);
    c.building[i] = s16(s);
    c.peak = std::max(c.peak, std::abs(s));
    c.sum_squares += double(s) * double(s);
  }
  if (!sound) ++c.silent;
  if (++c.taken % kStatsEvery == 0) {
    nx::log("audio: mix out: peak %d, rms %.0f, %llu of 2000 frames silent, %llu dropped, %llu underruns, queue %u",
            c.peak, std::sqrt(c.sum_squares / (double(n) * kStatsEvery)), (unsigned long long)c.silent,
            (unsigned long long)c.dropped, (unsigned long long)c.underruns, queued);
    c.peak = 0;
    c.sum_squares = 0;
    c.silent = 0;
    c.dropped = 0;
    c.underruns = 0;
  }
  return sound;
}

void queue_block(Capture& c, int channels, const OutputPort& out) {
  u32 q = out.queued();
  if (c.pending.size() + q > kMaxDeviceBlocks || c.free_list.empty()) {
    ++c.dropped;
    return;
  }
  if (q == 0 && !c.repriming) {
    c.repriming = true;
    ++c.underruns;
  }
  s32 index = c.free_list.back();
  c.free_list.pop_back();
  u64 bytes = u64(channels) * kFrames * 2;
  std::copy_n(c.building, channels * kFrames, c.blocks[index]);
  c.pending.push_back(index);
  if (c.repriming && c.pending.size() < kPrimeBlocks) return;
  c.repriming = false;
  for (s32 i : c.pending) {
    // A block the output refused never plays: it goes straight back.
    if (!out.submit(c.blocks[i], bytes, c.blocks[i])) {
      c.free_list.push_back(i);
      ++c.dropped;
    }
  }
  c.pending.clear();
}

bool return_block(Capture& c, const void* context) {
  auto p = static_cast<const char*>(context);
  auto first = reinterpret_cast<const char*>(c.blocks);
  if (p < first || p >= first + sizeof(c.blocks)) return false;
  s32 index = s32((p - first) / sizeof(c.blocks[0]));
  std::lock_guard<std::mutex> lock(c.mutex);
  c.free_list.push_back(index);
  return true;
}

void dump_block(Capture& c, int channels, bool sound, const std::string& path) {
  u64 limit = u64(channels) * 480000;
  if (path.empty() || c.dump.size() >= limit) return;
  if (c.dump.empty() && !sound) return;
  c.dump.insert(c.dump.end(), c.building, c.building + channels * kFrames);
  if (c.dump.size() < limit) return;
  if (write_wav(path, c.dump.data(), c.dump.size(), channels))
    nx::log("audio: wrote %s (%zu frames, %d ch)", path.c_str(), c.dump.size() / channels, channels);
}

}  // namespace nx::audio
