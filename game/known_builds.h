// The releases of the supported game the launcher recognises in the user's files. The
// build ids and module-image sizes belong to those releases and are not known to this
// build: an empty id or a size of 0 never matches.
#pragma once
#include <cstdint>

namespace nx::game {

// One build of the main module: matched when build_id is a prefix of its 40-digit id
// (upper-case hex).
struct KnownBuild {
  const char* build_id;
  const char* version;
  std::uint32_t product;  // the RomFS product number that belongs to it
  bool compatible;        // one of the two releases the runtime supports
};

inline constexpr KnownBuild kKnownBuilds[4] = {
    {"", "1.0.0", 100, true},   // the whole build id of 1.0.0
    {"", "1.2.1", 120, true},   // the whole build id of 1.2.1
    {"", "1.0.1", 101, false},  // the first 16 digits of 1.0.1's id
    {"", "1.2.0", 120, false},  // the first 16 digits of 1.2.0's id
};

// The byte counts of the main module image "main.bin" the setup writes for each
// supported release.
struct MainImageSize {
  std::uint64_t size;
  const char* version;
};

inline constexpr MainImageSize kMainImageSizes[2] = {
    {0, "1.2.1"},
    {0, "1.0.0"},
};

}  // namespace nx::game
