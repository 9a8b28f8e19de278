// The setup job: one child process at a time, run on a worker thread. The child's
// output lines move a progress fraction and a caption ("progress <number> <caption>")
// or reach the log, the latest 12 kept for the screen; its exit code is the result.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/plat.h"

namespace nx::launcher {

class Job {
 public:
  std::atomic<std::uint8_t> running{0};      // from start until the result is stored
  std::atomic<float> progress{0.0f};         // 0..1
  std::atomic<std::int32_t> exit_code{-1};   // -1 no result; 2 cancelled; 1 not started
  std::mutex mutex;                          // guards caption and last_lines
  std::string caption;
  std::vector<std::string> last_lines;       // oldest first, at most kKeptLines
  std::uint64_t started_ns = 0;
  plat::ThreadHandle thread = nullptr;       // the worker of the last run
  std::atomic<std::uint8_t> cancel_requested{0};
  std::atomic<int> job_object{0};            // the running job's handle; 0 when none

  static constexpr std::size_t kKeptLines = 12;
  // A line longer than this without a line feed is processed in pieces of this size.
  static constexpr std::size_t kMaxPending = 64 << 10;

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();

  // Starts args[0] with args; ignored while a run is in progress. One thread starts.
  void start(const std::vector<std::string>& args);
  // One output line; called by the worker.
  void line(std::string text);
  // Ends a running child and every process it started; the result becomes 2.
  void cancel();
};

// "progress %f %511[^\n]": true when the number was read; caption gets the rest (at most
// 511 bytes, may be empty).
bool parse_progress(const std::string& line, float& value, std::string& caption);

}  // namespace nx::launcher
