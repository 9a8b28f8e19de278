// The blocks waiting for the audio device, oldest first. The device's pull copies
// from them under the queue's own lock, never the device's, so a submitter holding
// its own locks never waits on the device.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace nx::plat {

class AudioQueue {
 public:
  // As many blocks as the device may hold at once.
  static constexpr std::size_t kCapacity = 64;

  // Copies the block (whole 16-bit samples); false when the queue is full.
  bool push(const void* data, std::uint64_t bytes, void* context);
  // Fills `samples` 16-bit samples of `out` from the queue scaled by `gain` with
  // saturation, silence past the last block. The contexts of the blocks that
  // finished go to `finished` (room for kCapacity), oldest first; returns their count.
  std::size_t pull(std::int16_t* out, std::size_t samples, float gain, void** finished);
  std::uint32_t queued() const { return count_.load(std::memory_order_acquire); }

 private:
  struct Block {
    void* context;
    std::vector<std::int16_t> samples;
  };
  std::mutex mutex_;
  std::deque<Block> blocks_;
  std::size_t played_ = 0;  // samples of the front block already pulled
  std::atomic<std::uint32_t> count_{0};
};

// Scales with rounding and saturation; a gain of 1 copies.
void apply_gain(std::int16_t* out, const std::int16_t* in, std::size_t samples, float gain);

}  // namespace nx::plat
