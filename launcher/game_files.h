// What the user's ExeFS and RomFS folders hold, and whether the two fit together and
// fit this runtime. Only a few bytes and names are read; nothing is written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "game/known_builds.h"

namespace nx::launcher {

struct ExefsInfo {
  bool picked = false;      // a folder path was given
  bool valid = false;       // "main" and "sdk" exist and carry an NSO header
  bool wrong_game = false;  // "main.npdm" names another title
  bool compatible = false;  // the build is one of the two supported releases
  std::string version;      // the build's release; empty when it is not in the table
  std::string build_id;     // 40 upper-case hex digits
  std::string program_id;   // 16 upper-case hex digits; empty when not read
  std::uint32_t product = 0;  // the RomFS product number of the build; 0 when unknown
  std::string message;
};

struct RomfsInfo {
  bool picked = false;
  bool valid = false;       // a product number was found
  bool compatible = false;  // 100 or 120
  std::int32_t product = 0;
  std::string version;
  std::string message;
};

struct PairInfo {
  std::int32_t status = 0;  // 0 incomplete, 1 compatible, 2 mismatch, 3 not compatible, 4 wrong game, 5 invalid
  std::string label;
  std::string message;
};

ExefsInfo inspect_exefs(const std::filesystem::path& folder,
                        std::span<const game::KnownBuild> builds = game::kKnownBuilds);
RomfsInfo inspect_romfs(const std::filesystem::path& folder);
PairInfo evaluate_pair(const ExefsInfo& exefs, const RomfsInfo& romfs);

// The pieces the inspections are made of, open to tests and fuzzing.
std::string to_hex_upper(const std::uint8_t* bytes, std::size_t count);
std::string hex_u64_upper(std::uint64_t value);
// The program id 16 bytes after the first "ACI0" of an NPDM image; false without one.
bool npdm_program_id(const std::uint8_t* data, std::size_t size, std::uint64_t& id);
// The product number of a resource size table's file name; false for any other name.
bool romfs_product_number(const std::string& name, std::int32_t& product);
// The first row whose id is a non-empty prefix of build_id; null when none.
const game::KnownBuild* find_build(const std::string& build_id, std::span<const game::KnownBuild> builds);

}  // namespace nx::launcher
