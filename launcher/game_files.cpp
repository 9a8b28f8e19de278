// Inspection of the user's ExeFS and RomFS folders and the verdict on the pair.
#include "launcher/game_files.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "game/game_info.h"
#include "platform/os/file_read.h"
#include "platform/os/plat.h"

namespace nx::launcher {
namespace fs = std::filesystem;

namespace {

// A larger main.npdm makes the read fail, and the title check is then skipped.
constexpr std::uint64_t kMaxNpdm = 1u << 20;
// The closing ")" closes the "(Not compatible" or "(Build ID " that the caller opens.
constexpr const char* kSupported = " - supported: 1.0.0, 1.2.1)";

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The file must yield all 96 header bytes and start with "NSO0"; the build id is later taken from
// offsets 0x40 to 0x53 of this header.
bool read_nso_header(const fs::path& file, std::uint8_t (&header)[96]) {
  FILE* f = plat::fopen_utf8(file.string(), "rb");
  if (!f) return false;
  const std::size_t n = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  return n == sizeof header && std::memcmp(header, "NSO0", 4) == 0;
}

bool read_npdm_program_id(const fs::path& file, std::uint64_t& id) {
  std::string bytes, error;
  // Any result but ok, such as a missing or oversized file, returns false, so the program id stays
  // unread.
  if (plat::read_small_file(file.string(), kMaxNpdm, bytes, error) != plat::SmallRead::ok) return false;
  return npdm_program_id(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), id);
}

// Whether the folder directly holds a regular file ending in ".zs".
bool has_shader_archive(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    // The name is tested first, so only ".zs" entries cost a file-type query.
    if (it->path().extension() == ".zs" && it->is_regular_file(fe)) return true;
  }
  return false;
}

}  // namespace

std::string to_hex_upper(const std::uint8_t* bytes, std::size_t count) {
  // Each byte becomes two digits, high nibble first: 0x4A gives "4A".
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string hex_u64_upper(std::uint64_t value) {
  char text[17];
  // Zero-padded to 16 digits, plus a terminator: 0x1234 gives "0000000000001234".
  std::snprintf(text, sizeof text, "%016" PRIX64, value);
  return text;
}

bool npdm_program_id(const std::uint8_t* data, std::size_t size, std::uint64_t& id) {
  // The id's eight bytes end 24 bytes after the magic's start; a shorter image has none.
  if (size < 24) return false;
  // The bound size - 24 keeps every read at at + 16 through at + 23 inside the data.
  for (std::size_t at = 0; at <= size - 24; ++at) {
    if (std::memcmp(data + at, "ACI0", 4) != 0) continue;
    id = 0;
    // Read little-endian: the byte at at+23 ends up most significant, so 01 followed by seven zero
    // bytes gives 1.
    for (int i = 7; i >= 0; --i) id = (id << 8) | data[at + 16 + std::size_t(i)];
    return true;
  }
  return false;
}

bool romfs_product_number(const std::string& name, std::int32_t& product) {
  static const std::string kHead = "ResourceSizeTable.Product.", kTail = ".rsizetable.zs";
  // The name must hold at least one digit between the head and the tail.
  if (name.size() < kHead.size() + kTail.size() + 1) return false;
  if (name.compare(0, kHead.size(), kHead) != 0) return false;
  if (name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0) return false;
  std::int64_t value = 0;
  for (std::size_t i = kHead.size(); i < name.size() - kTail.size(); ++i) {
    // Signs and spaces are rejected, but leading zeros are not: "Product.0120" gives 120.
    if (name[i] < '0' || name[i] > '9') return false;
    // value is at most INT32_MAX before each step, so the int64 never overflows.
    value = value * 10 + (name[i] - '0');
    if (value > INT32_MAX) return false;  // no release is numbered that high
  }
  product = std::int32_t(value);
  return true;
}

const game::KnownBuild* find_build(const std::string& build_id, std::span<const game::KnownBuild> builds) {
  for (const game::KnownBuild& b : builds) {
    const std::size_t n = std::strlen(b.build_id);
    // A row with an empty id never matches; a row's id may be shorter than the 40-digit build id.
    if (n != 0 && build_id.compare(0, n, b.build_id) == 0 && build_id.size() >= n) return &b;
  }
  return nullptr;
}

// The checks run in order, and the first failure returns with its message. picked is set once a
// path is given, and valid once both headers read.
ExefsInfo inspect_exefs(const fs::path& folder, std::span<const game::KnownBuild> builds) {
  ExefsInfo info;
  if (folder.empty()) {
    info.message = "Not selected";
    return info;
  }
  info.picked = true;
  if (!is_folder(folder)) {
    info.message = "Folder not found";
    return info;
  }
  if (!is_file(folder / "main") || !is_file(folder / "sdk")) {
    info.message = "Missing main or sdk";
    return info;
  }
  std::uint8_t main_header[96], sdk_header[96];
  if (!read_nso_header(folder / "main", main_header) || !read_nso_header(folder / "sdk", sdk_header)) {
    info.message = "Invalid NSO header (expected NSO0)";
    return info;
  }
  info.valid = true;
  // 20 bytes at 0x40 of main's header become the 40-digit build id.
  info.build_id = to_hex_upper(main_header + 0x40, 20);

  std::uint64_t id = 0;
  // A missing or unreadable main.npdm skips the title check; only an id that was read and differs
  // marks the wrong game.
  if (read_npdm_program_id(folder / "main.npdm", id)) {
    info.program_id = hex_u64_upper(id);
    if (id != game::kInfo.program_id) {
      info.wrong_game = true;
      info.message = "Wrong game (Title ID " + info.program_id + ", expected " +
                     hex_u64_upper(game::kInfo.program_id) + ")";
      return info;
    }
  }

  if (const game::KnownBuild* b = find_build(info.build_id, builds)) {
    info.version = b->version;
    info.product = b->product;
    info.compatible = b->compatible;
    info.message = info.version + (b->compatible ? " (Compatible)" : " (Not compatible" + std::string(kSupported));
  } else {
    // Only the first 16 of the 40 digits are shown.
    info.message = "Unknown version (Build ID " + info.build_id.substr(0, 16) + kSupported;
  }
  return info;
}

RomfsInfo inspect_romfs(const fs::path& folder) {
  RomfsInfo info;
  if (folder.empty()) {
    info.message = "Not selected";
    return info;
  }
  info.picked = true;
  if (!is_folder(folder)) {
    info.message = "Folder not found";
    return info;
  }
  // A Shader folder holding a ".zs" file is required before any product number is looked for.
  if (!has_shader_archive(folder / "Shader")) {
    info.message = "Not a Orbel RomFS (no Shader/*.zs)";
    return info;
  }
  std::int32_t best = -1;
  std::error_code ec;
  // Of the matching regular files in System/Resource, the highest product number wins; an
  // iteration error ends the scan and keeps the best so far.
  fs::directory_iterator it(folder / "System" / "Resource", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::int32_t product = 0;
    std::error_code fe;
    if (romfs_product_number(it->path().filename().string(), product) && it->is_regular_file(fe) &&
        product > best)
      best = product;
  }
  // Parsed numbers are never negative, so -1 means no name matched.
  if (best < 0) {
    info.message = "Missing ResourceSizeTable.Product.*.rsizetable.zs";
    return info;
  }
  info.valid = true;
  info.product = best;
  // Only 120 and 100 are treated as compatible.
  if (best == 120) {
    info.compatible = true;
    info.version = "1.2.0 / 1.2.1";
    info.message = "1.2.0 / 1.2.1 (Product.120)";
  } else if (best == 100) {
    info.compatible = true;
    info.version = "1.0.0";
    info.message = "1.0.0 (Product.100)";
  } else {
    info.version = "Product." + std::to_string(best);
    info.message = info.version + " (Not compatible)";
  }
  return info;
}

// The checks run in this order: selection, wrong game, invalid files, incompatible ExeFS,
// incompatible RomFS, product mismatch, and finally compatible. Each status matches the codes
// listed on PairInfo.
PairInfo evaluate_pair(const ExefsInfo& e, const RomfsInfo& r) {
  if (!e.picked && !r.picked)
    return {0, "Not selected",
            "Pick your ExeFS and RomFS folders to check game version and compatibility (1.0.0 or 1.2.1)."};
  if (!e.picked)
    return {0, r.valid ? r.version + " - pick ExeFS" : "RomFS: " + r.message,
            "ExeFS: Not selected\nRomFS: " + r.message};
  if (!r.picked)
    return {0, e.valid ? (e.version.empty() ? std::string("ExeFS") : e.version) + " - pick RomFS" : "ExeFS: " + e.message,
            "ExeFS: " + e.message + "\nRomFS: Not selected"};
  // Checked before validity: inspect_exefs sets wrong_game only after valid is already true.
  if (e.wrong_game) return {4, "Wrong game", e.message};
  if (!e.valid || !r.valid) return {5, "Invalid files", "ExeFS: " + e.message + "\nRomFS: " + r.message};
  if (!e.compatible) return {3, (e.version.empty() ? std::string("Unknown") : e.version) + " (Not compatible)", e.message};
  if (!r.compatible) return {3, r.version + " (Not compatible)", r.message};
  // Both are widened to 64 bits, so the unsigned and signed products compare without sign
  // conversion; for example, ExeFS product 100 against RomFS 120 gives status 2.
  if (std::int64_t(e.product) != std::int64_t(r.product))
    return {2, e.version + " + " + r.version + " (Mismatch)",
            "Game version mismatch: ExeFS is " + e.version + " (expects RomFS Product." + std::to_string(e.product) +
                "), while RomFS is " + r.version + " (Product." + std::to_string(r.product) + ")."};
  return {1, e.version + " (Compatible)",
          "Detected Tarrowfell Orbel " + e.version + " (Build ID " + e.build_id.substr(0, 16) +
              "). Compatible and ready to set up."};
}

}  // namespace nx::launcher
