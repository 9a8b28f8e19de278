// The release service's address and the updater's one HTTP GET.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace nx::launcher {

// Every limit of the updater's downloads, in one place.
struct HttpLimits {
  long connect_ms = 30'000;
  long low_speed_bytes = 1024;  // a transfer slower than this a second...
  long low_speed_seconds = 60;  // ...for this long is cut off
  long total_ms = 2L * 60 * 60 * 1000;
  // A trickle just above low_speed_bytes would hold an archive for the whole total: its
  // average over each window must reach this many bytes a second.
  std::uint64_t average_bytes = 4096;
  std::uint64_t average_window_ms = 60'000;
  long small_total_ms = 60'000;                // the release query and the signature
  std::uint64_t answer_cap = 16ull << 20;      // an answer read into memory
  std::uint64_t unsized_file_cap = 4096;       // a file with no announced size (the signature)
  std::uint64_t file_cap = 2ull << 30;         // any file, whatever its announced size

  // The same limits for a small answer: the total is small_total_ms.
  HttpLimits small() const {
    HttpLimits l = *this;
    l.total_ms = small_total_ms < total_ms ? small_total_ms : total_ms;
    return l;
  }
};

// TESSARINE_UPDATE_API when it is a loopback address, else the public API endpoint.
std::string api_base();
// Plain HTTP to 127.0.0.1 or localhost, with nothing but a port before the path.
bool loopback(const std::string& url);

// One GET into body (appended) or into a new file; progress (may be null) follows the
// bytes received over expected (may be 0). False with a short text in error.
bool http_get(const std::string& url, std::string* body, const std::filesystem::path* file,
              std::atomic<float>* progress, std::uint64_t expected, std::string& error,
              const HttpLimits& limits = HttpLimits());

}  // namespace nx::launcher
