// Guest-memory work of the play tools: the readable data ranges, the player search
// thread and the SNAP, KEEP and DUMP steps that hunt an object's layout.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nx::play {

struct Range {
  std::uint64_t begin, end;
};

// The committed, readable pieces of [begin, end) in the guest map, touching ones merged.
std::vector<Range> readable(std::uint64_t begin, std::uint64_t end);
// The heap's first 6 GiB and the alias region.
std::vector<Range> data_ranges();

// Bounds of the scan: bytes of snapshot and number of candidates.
inline constexpr std::uint64_t kSnapMax = std::uint64_t(2) << 30;
inline constexpr std::uint64_t kCandMax = std::uint64_t(64) << 20;

// The scan steps, g_lock held; frame is the current guest frame.
void scan_snap(std::uint64_t frame);
void scan_keep(const std::string& condition, std::uint64_t frame);
void scan_dump(std::uint64_t frame);

// Starts the detached search thread once.
void start_search();

}  // namespace nx::play
