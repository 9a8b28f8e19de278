// Save folders of the local profiles, and copying one profile's save over another's.
#include <cstdio>
#include <system_error>

#include "platform/os/file_copy.h"
#include "services/profiles.h"

namespace nx::profiles {
namespace fs = std::filesystem;

namespace {

// Bounds both the staging and backup name searches: suffixes 0 through 9999.
constexpr int kNameTries = 10000;

// A profile with the default-constructed id keeps the single save folder, not a per-profile one.
bool is_default_id(const User& u) {
  const User def;
  return u.uid_lo == def.uid_lo && u.uid_hi == def.uid_hi;
}

// Every entry, looked at without following links, is a regular file or a folder.
// 1: fine, 0: something else is there, -1: the walk itself failed.
int check_tree(const fs::path& src) {
  std::error_code ec;
  // directory_options::none does not descend through links to directories, and symlink_status
  // below reports a link as a link.
  fs::recursive_directory_iterator it(src, fs::directory_options::none, ec), end;
  if (ec) return -1;
  while (it != end) {
    fs::file_status st = it->symlink_status(ec);
    if (ec) return -1;
    if (!fs::is_regular_file(st) && !fs::is_directory(st)) return 0;
    it.increment(ec);
    if (ec) return -1;
  }
  return 1;
}

}  // namespace

fs::path save_path(const fs::path& root, const User& user) {
  if (is_default_id(user)) return root / "user" / "save";
  char name[40];
  // For uid_hi 1 and uid_lo 2 the folder is 15 zeros, 1, 15 zeros, 2: 32 hex digits, which fit the
  // 40-byte buffer with the terminator.
  std::snprintf(name, sizeof name, "%016llx%016llx", (unsigned long long)user.uid_hi,
                (unsigned long long)user.uid_lo);
  return root / "user" / "profiles" / name / "save";
}

// Builds a full copy in a staging folder beside the destination, moves any existing save to a
// backup name, then renames the copy into place. On success, backup names the moved-aside save, or
// stays empty if there was none. On failure, error holds the message for the user.
bool copy_save(const fs::path& root, const User& from, const User& to, fs::path& backup, std::string& error) {
  backup.clear();
  error.clear();
  auto fail = [&](const char* text) {
    error = text;
    return false;
  };
  if (from.uid_lo == to.uid_lo && from.uid_hi == to.uid_hi) return fail("Choose two different profiles.");
  const fs::path src = save_path(root, from);
  const fs::path dst = save_path(root, to);
  const fs::path parent = dst.parent_path();
  std::error_code ec;

  // A link at the source is refused, not followed.
  fs::file_status src_st = fs::symlink_status(src, ec);
  if (ec || !fs::is_directory(src_st)) return fail("The source profile has no accessible save.");
  int tree = check_tree(src);
  if (tree < 0) return fail("Could not read the source save.");
  if (tree == 0) return fail("The source save contains an unsupported file or link.");

  // Creates the destination's parent, which a profile that has never saved does not yet have.
  fs::create_directories(parent, ec);
  if (ec) return fail("Could not prepare the destination directory.");

  fs::file_status dst_st = fs::symlink_status(dst, ec);
  bool dst_exists;
  // not_found is tested before ec, so a missing destination is accepted however the call reports
  // it.
  if (dst_st.type() == fs::file_type::not_found) {
    dst_exists = false;
  } else if (ec) {
    return fail("Could not inspect the destination.");
  } else if (!fs::is_directory(dst_st)) {
    return fail("The destination is not a normal save directory.");
  } else {
    dst_exists = true;
  }

  fs::path staging;
  // create_directory returns false without an error when a folder of that name exists, and the
  // loop then moves on. Staging inside the destination's parent keeps the final rename within one
  // folder.
  for (int k = 0; k < kNameTries && staging.empty(); ++k) {
    fs::path candidate = parent / ("save.copy-staging-" + std::to_string(k));
    bool made = fs::create_directory(candidate, ec);
    if (ec) {
      if (ec == std::errc::file_exists) continue;  // a file of that name: try the next
      return fail("Could not create the staging directory.");
    }
    if (made) staging = candidate;
  }
  if (staging.empty()) return fail("No staging directory is available.");

  auto drop_staging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  // The tree was checked above; the copy looks at every entry again as it opens it, so
  // a link planted since is refused, never followed.
  if (!plat::copy_tree_nofollow(src.string(), staging.string())) {
    drop_staging();
    return fail("Could not copy the source save.");
  }

  if (dst_exists) {
    fs::path reserved;
    // Takes the first save.backup-k that does not exist. An error from the status check ends the
    // search.
    for (int k = 0; k < kNameTries; ++k) {
      fs::path candidate = parent / ("save.backup-" + std::to_string(k));
      fs::file_status st = fs::symlink_status(candidate, ec);
      if (st.type() == fs::file_type::not_found) {
        reserved = candidate;
        break;
      }
      if (ec) break;
    }
    if (reserved.empty()) {
      drop_staging();
      return fail("Could not reserve a backup name.");
    }
    fs::rename(dst, reserved, ec);
    if (ec) {
      drop_staging();
      return fail("Could not back up the destination save.");
    }
    backup = reserved;
  }

  fs::rename(staging, dst, ec);
  if (!ec) return true;

  if (dst_exists) {
    // Puts the original back. If that fails too, backup stays set and the message gives its path,
    // so the original can still be found.
    fs::rename(backup, dst, ec);
    if (ec) {
      error = "Copy failed; the original save remains at " + backup.string();
      return false;
    }
    backup.clear();
  }
  drop_staging();
  return fail("Could not install the copied save.");
}

}  // namespace nx::profiles
