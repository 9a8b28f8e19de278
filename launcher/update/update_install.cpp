// The install: download, digest and signature, unpack, per-file checks, then the new
// files moved over the program folder under the journal, rolled back on any failure.
#include <cerrno>
#include <cstring>
#include <system_error>

#include "launcher/update/update_crypto.h"
#include "launcher/update/update_install.h"
#include "launcher/update/updates.h"
#include "platform/os/file_sync.h"
#include "platform/os/spawn.h"
#include "runtime/log.h"

namespace nx::launcher {

namespace fs = std::filesystem;

namespace {

int g_install_lock = -1;  // the program folder's lock, from step 2 until the restart

void phase(const char* label, float progress) {
  {
    std::lock_guard lock(update::g.mu);
    update::g.phase = label;
  }
  update::g.progress.store(progress);
}

bool same_text_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// The file at path under top is a regular file reached through real folders only: the
// unpacker creates links, and they may point anywhere.
bool plain_file(const fs::path& top, const std::string& path) {
  std::error_code ec;
  if (fs::symlink_status(top, ec).type() != fs::file_type::directory || ec) return false;
  fs::path at = top;
  fs::path rel = u8(path);
  for (auto it = rel.begin(); it != rel.end();) {
    at /= *it;
    fs::file_type t = fs::symlink_status(at, ec).type();
    if (ec) return false;
    if (++it == rel.end()) return t == fs::file_type::regular;
    if (t != fs::file_type::directory) return false;
  }
  return false;
}

// The archive's name becomes a file in the work folder: one plain name, nothing more.
bool usable_name(const char* name) { return uc_path_safe(name) && !std::strchr(name, '/'); }

// A previous list's file that the new list does not replace: on a case-sensitive disk
// Foo.dll stays beside a new foo.dll unless both names reach the same file.
bool replaced(const fs::path& folder, const uc_manifest& fresh, const char* old_path) {
  const uc_manifest_file* f = uc_manifest_find(&fresh, old_path);
  if (!f) return false;
  if (std::strcmp(f->path, old_path) == 0) return true;
  std::error_code ec;
  return fs::equivalent(folder / u8(old_path), folder / u8(f->path), ec) && !ec;
}

void unlock() {
  plat::unlock_folder(g_install_lock);
  g_install_lock = -1;
}

}  // namespace

void release_install_lock() { unlock(); }

void fail(const fs::path& folder, const std::string& message) {
  set(St::error, message);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder / "update" / "journal.txt", ec)))
    fs::remove_all(folder / "update", ec);
}

bool apply_in(const fs::path& folder, const std::string& key, const HttpLimits& limits) {
  uc_release rel;
  {
    std::lock_guard lock(update::g.mu);
    rel = update::g.release;
  }
  const std::string name = rel.asset_name;
  if (!usable_name(rel.asset_name)) {
    set(St::error, "the release's file has an unusable name: " + name);
    return false;
  }
  g_install_lock = plat::lock_folder(str(folder));
  if (g_install_lock < 0) {
    set(St::error, "another copy of Tessarine is installing an update");
    return false;
  }
  const fs::path work = folder / "update", staging = work / "staging", archive = work / u8(name);
  const fs::path top = staging / "Tessarine";
  auto refuse = [&](const std::string& message) {
    fail(folder, message);
    unlock();
    return false;
  };
  // The journal of an install whose roll-back failed holds the only record, and the
  // backups the only copies, of what still has to go back: nothing may remove them.
  if (journal_left(folder)) return refuse(kEarlierUpdate);
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(staging, ec);

  phase("Downloading", 0.0f);
  set(St::downloading, "downloading " + name);
  if (!allowed_url(rel.asset_url))
    return refuse(std::string("the release's file isn't on GitHub: ") + rel.asset_url);
  std::string error;
  if (!http_get(rel.asset_url, nullptr, &archive, &update::g.progress, rel.size, error, limits))
    return refuse("download: " + error);

  phase("Checking", 1.0f);
  // One read of the archive gives both its checksum and the digest its signature is of.
  char hex[65];
  std::uint8_t digest[32];
  if (!sha256_hex(archive, hex, digest) || !same_text_ignoring_case(hex, rel.sha256_hex))
    return refuse("the download doesn't match its checksum: nothing was changed");
  if (!key.empty()) {
    std::string sig;
    const fs::path sig_file = work / "release.sig";
    if (!allowed_url(rel.sig_url) || !http_get(rel.sig_url, nullptr, &sig_file, nullptr, 0, error, limits.small()) ||
        !read_text(sig_file, limits.unsized_file_cap, sig))
      return refuse("couldn't download the release's signature");
    while (!sig.empty() && (sig.back() == '\r' || sig.back() == '\n')) sig.pop_back();
    std::uint8_t pub[64], rs[64];
    if (!uc_hex_decode(key.c_str(), pub, 64) || !uc_hex_decode(sig.c_str(), rs, 64) ||
        !uc_p256_verify(digest, rs, pub))
      return refuse("the release's signature doesn't check out: nothing was changed");
  }

  phase("Unpacking", 1.0f);
  int code = plat::run_and_wait("bsdtar", {"-xf", str(archive), "-C", str(staging), "--no-same-owner",
                                           "--no-same-permissions"});
  if (code != 0) return refuse("couldn't unpack " + name);

  const std::string list_error = "the release's file list is missing or wrong: ";
  uc_manifest fresh{};
  char perr[256] = "";
  std::string text;
  std::string read_error;
  if (!plain_file(top, kManifest)) return refuse(list_error + "it is not in the archive");
  if (!read_text(top / kManifest, kMaxManifestBytes, text, &read_error))
    return refuse(list_error + read_error);
  if (!uc_manifest_parse(text.c_str(), &fresh, perr, sizeof perr)) return refuse(list_error + perr);
  // A release re-tagged as newer must not pass for the version on offer.
  if (uc_version_cmp(fresh.version, rel.version) != 0 || !ver_parse(rel.version, nullptr)) {
    std::string version = fresh.version;
    uc_manifest_free(&fresh);
    return refuse(list_error + "it is for version " + version);
  }

  phase("Checking files", 1.0f);
  for (int i = 0; i < fresh.count; i++) {
    const uc_manifest_file& f = fresh.files[i];
    std::uintmax_t size = plain_file(top, f.path) ? fs::file_size(top / u8(f.path), ec) : 0;
    if (!plain_file(top, f.path) || ec || size != f.size || !sha256_hex(top / u8(f.path), hex) ||
        std::strcmp(hex, f.sha256) != 0) {
      std::string path = f.path;
      uc_manifest_free(&fresh);
      return refuse("a file in the release doesn't match its list: " + path);
    }
    // On the disk before its rename makes it a program file: "done" must not be written
    // over new files whose contents could still be lost.
    if (!plat::sync_path(str(top / u8(f.path)))) {
      std::string path = f.path;
      uc_manifest_free(&fresh);
      return refuse("couldn't write " + path + " to the disk: " + reason(errno));
    }
    update::g.progress.store(float(i + 1) / float(fresh.count));
  }
  if (!plat::sync_path(str(top / kManifest)))
    return refuse(std::string("couldn't write ") + kManifest + " to the disk: " + reason(errno));

  uc_manifest previous{};
  bool has_previous = read_text(folder / kManifest, kMaxManifestBytes, text) &&
                      uc_manifest_parse(text.c_str(), &previous, perr, sizeof perr);

  phase("Installing", 0.0f);
  Journal j;
  j.folder = folder;
  if (!journal_open(j)) {
    journal_close(j);
    uc_manifest_free(&fresh);
    uc_manifest_free(&previous);
    fs::remove(work / "journal.txt", ec);
    return refuse("couldn't write " + str(work / "journal.txt") + ": " + reason(j.error));
  }
  std::vector<std::string> paths;
  for (int i = 0; i < fresh.count; i++) paths.push_back(fresh.files[i].path);
  paths.push_back(kManifest);
  std::string stopped;
  for (std::size_t i = 0; i < paths.size(); i++) {
    const std::string& p = paths[i];
    std::string why;
    if (!move_aside(j, p, &why)) {
      stopped = "couldn't move " + p + " aside: " + why;
      break;
    }
    fs::path to = folder / u8(p);
    fs::create_directories(to.parent_path(), ec);
    journal_folders(j, to.parent_path());
    if (!journal_step(j, 'n', p)) {
      stopped = "couldn't write the journal: " + reason(j.error);
      break;
    }
    fs::rename(top / u8(p), to, ec);
    update::g.progress.store(float(i + 1) / float(paths.size()));
    if (ec) {
      stopped = "couldn't put " + p + " in place: " + reason(ec.value());
      break;
    }
  }
  if (stopped.empty() && has_previous) {
    for (int i = 0; i < previous.count; i++) {
      const char* p = previous.files[i].path;
      if (replaced(folder, fresh, p)) continue;
      if (!move_aside(j, p)) nx::log("update: couldn't move %s aside; left in place", p);
    }
  }
  const std::string version = fresh.version;
  uc_manifest_free(&fresh);
  uc_manifest_free(&previous);
  if (stopped.empty() && !journal_done(j))
    stopped = "couldn't write " + str(work / "journal.txt") + ": " + reason(j.error);
  if (!stopped.empty()) {
    journal_close(j);
    // The error shows only once the program folder is back as it was, and says so only
    // when it is.
    std::vector<std::string> not_restored;
    if (undo_in(folder, j.lines, SIZE_MAX, &not_restored)) {
      clear_work(folder);
      stopped += "; the previous version was put back";
    } else {
      stopped += "; " + undo_failed_message(folder, not_restored);
    }
    set(St::error, stopped);
    unlock();
    return false;
  }
  nx::log("update: installed %s over %s", version.c_str(), kVersion);
  set(St::restarting, "installed " + version + ": restarting");
  return true;
}

bool apply_now(const std::string& key) { return apply_in(prog(), key); }

}  // namespace nx::launcher
