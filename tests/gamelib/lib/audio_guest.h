// The synthetic audio renderer's records, shared with the tests that drive it.
#pragma once
#include <cmath>
#include <cstdint>

namespace guest_audio {

constexpr const char* kConfig = "audio_guest_config";
constexpr const char* kSpace = "audio_guest_space";
// Inside the range the runtime searches, never mapped.
constexpr std::uint64_t kUnreadable = 0x6980000000;

struct Config {
  std::uint32_t inputs;     // of the device sink
  std::uint32_t downmix;    // a downmix command before the sink
  std::uint32_t samples;    // per run
  std::uint32_t rate;
  std::int32_t amplitude[6];  // per role: FL FR C LFE RL RR
  std::uint32_t open_result;
  std::uint32_t dfc_calls, renders, processes, updates, attaches, bad_impl;
};

struct Space {
  std::uint64_t impl[0x400 / 8];
  std::uint64_t middle[8];
  std::uint64_t processor[8];
  std::uint64_t commands[0x200 / 8];
  std::int32_t mix[6][240];
};

// Sample i of a 1 kHz sine at 48 kHz: five whole periods in 240 samples.
inline std::int32_t sine(std::int32_t amplitude, int i) {
  return std::int32_t(std::lround(amplitude * std::sin(2.0 * M_PI * (i % 48) / 48.0)));
}

}  // namespace guest_audio
