// A scope timer over the overlay's recording: with NX_OVERLAY_TIMING set, every 300th
// frame logs the average and the longest frame.
#pragma once
#include <cstdint>

namespace nx::overlay {

class Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  std::uint64_t start_;
};

}  // namespace nx::overlay
