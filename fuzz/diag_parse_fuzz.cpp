// The GPU diagnostics' switch texts and control file on hostile text: the first byte
// picks the parser (number lists in base 16 or 10, the snapshot crop, the follow
// request, "dump_frames"), the rest is the value. A crop must stay inside its target;
// the "dump_frames" text is also taken as the control file, through a file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/file_input.h"
#include "nvn/diag/diag_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      nx::nvn::parse_number_list(text, 16);
      break;
    case 1:
      nx::nvn::parse_number_list(text, 10);
      break;
    case 2: {
      const auto crop = nx::nvn::parse_crop(text);
      for (std::uint32_t w : {1u, 3u, 1920u, 16384u})
        for (std::uint32_t h : {1u, 7u, 1080u}) {
          const nx::nvn::Region r = nx::nvn::crop_region(crop, w, h);
          if (r.w == 0 || r.h == 0 || r.x >= w || r.y >= h || r.w > w - r.x || r.h > h - r.y) __builtin_trap();
        }
      break;
    }
    case 3: {
      const nx::nvn::Follow f = nx::nvn::parse_follow(text);
      if (f.key.size() > 16 || (f.by_frame && f.from != 0 && text.find('@') == text.find("@f"))) __builtin_trap();
      break;
    }
    default: {
      const nx::nvn::DumpFrames d = nx::nvn::parse_dump_frames(text);
      if (d.count == 0 || d.every == 0) __builtin_trap();
      // The control file itself: taken (and removed) through the program's reader.
      const std::string path = nx::fuzz::write_input("diag_parse_fuzz", text);
      nx::nvn::DumpFrames taken;
      std::string error;
      if (nx::nvn::take_dump_request(path, taken, error) != nx::nvn::DumpRequest::taken || taken.count != d.count ||
          taken.every != d.every || std::filesystem::exists(path))
        __builtin_trap();
      break;
    }
  }
  return 0;
}
