// The texts of the GPU diagnostics' switches and control file, parsed without touching
// the device: number lists, the snapshot crop, the follow request and "dump_frames".
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

// Numbers the way strtoull reads them in `base` (blanks, a sign, "0x" for 16), each
// followed by at most one ","; the list ends at the first place no number starts.
std::vector<u64> parse_number_list(const std::string& text, int base);

// Fractions of the target: origin x, y and size w, h, each clamped to [0, 1].
struct Crop {
  float x = 0, y = 0, w = 1, h = 1;
};
// "%f,%f,%f,%f"; none unless four finite numbers.
std::optional<Crop> parse_crop(const std::string& text);
// The copied region of a width x height target: the origin stays inside, the size is at
// least 1 and ends inside.
struct Region {
  u32 x = 0, y = 0, w = 0, h = 0;
};
Region crop_region(const std::optional<Crop>& crop, u32 width, u32 height);

// NX_SNAP_FOLLOW: "key@draw" or "key@fframe".
struct Follow {
  std::string key;  // the first 16 characters
  u64 from = 0;     // the draw number (0 in the frame form)
  bool by_frame = false;
  u64 frame_from = 0;
};
Follow parse_follow(const std::string& text);

// The "dump_frames" control file: "count every"; a missing or zero count is 40, a
// missing or zero interval 2.
struct DumpFrames {
  u64 count = 40, every = 2;
};
DumpFrames parse_dump_frames(const std::string& text);

// Takes the "dump_frames" request at path: a regular file of at most 4 KiB is read,
// removed and parsed into request (taken). Anything else there (a folder, a pipe, a
// device, a larger file) is left as it is and refused, error saying what it is.
enum class DumpRequest { none, taken, refused };
DumpRequest take_dump_request(const std::string& path, DumpFrames& request, std::string& error);

}  // namespace nx::nvn
