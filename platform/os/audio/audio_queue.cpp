#include "platform/os/audio/audio_queue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nx::plat {

void apply_gain(std::int16_t* out, const std::int16_t* in, std::size_t samples, float gain) {
  if (gain == 1.0f) {
    std::memcpy(out, in, samples * 2);
    return;
  }
  for (std::size_t i = 0; i < samples; ++i) {
    float v = std::nearbyint(float(in[i]) * gain);
    out[i] = std::int16_t(std::clamp(v, -32768.0f, 32767.0f));
  }
}

bool AudioQueue::push(const void* data, std::uint64_t bytes, void* context) {
  std::size_t n = std::size_t(bytes / 2);
  std::vector<std::int16_t> copy(n);
  if (n) std::memcpy(copy.data(), data, n * 2);
  std::lock_guard<std::mutex> lock(mutex_);
  if (blocks_.size() >= kCapacity) return false;
  blocks_.push_back(Block{context, std::move(copy)});
  count_.fetch_add(1, std::memory_order_release);
  return true;
}

std::size_t AudioQueue::pull(std::int16_t* out, std::size_t samples, float gain, void** finished) {
  std::size_t done = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  while (!blocks_.empty()) {
    Block& b = blocks_.front();
    std::size_t take = std::min(samples, b.samples.size() - played_);
    apply_gain(out, b.samples.data() + played_, take, gain);
    out += take;
    samples -= take;
    played_ += take;
    if (played_ < b.samples.size()) break;  // the output is full
    finished[done++] = b.context;
    blocks_.pop_front();
    played_ = 0;
    count_.fetch_sub(1, std::memory_order_release);
  }
  std::memset(out, 0, samples * 2);
  return done;
}

}  // namespace nx::plat
