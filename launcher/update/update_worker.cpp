// The updater's start-up, its worker thread and the restart after an install.
#include <system_error>

#include "launcher/update/update_install.h"
#include "launcher/update/updates.h"
#include "platform/os/spawn.h"
#include "runtime/log.h"

namespace nx::launcher {

namespace fs = std::filesystem;

namespace {

// The first few paths of a list, for a message.
std::string some_of(const std::vector<std::string>& paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size() && i < 3; i++) text += (i ? ", " : "") + paths[i];
  if (paths.size() > 3) text += " and " + std::to_string(paths.size() - 3) + " more";
  return text;
}

}  // namespace

bool journal_left(const fs::path& folder) {
  std::error_code ec;
  fs::file_status s = fs::symlink_status(folder / "update" / "journal.txt", ec);
  // A status that cannot be read may hide a journal: treated as one. A file named
  // "update" holds none; the next install removes it.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
  return ec || fs::exists(s);
}

std::string undo_failed_message(const fs::path& folder, const std::vector<std::string>& not_restored) {
  return "couldn't put back " + some_of(not_restored) + ": the previous version's files stay in " +
         str(folder / "update" / "backup") + " and the next start tries again";
}

void recover_in(const fs::path& folder) {
  // A live install holds this lock: its journal is still being written, not left behind.
  int lock = plat::lock_folder(str(folder));
  if (lock < 0) return;
  const fs::path journal = folder / "update" / "journal.txt";
  std::error_code ec;
  if (!journal_left(folder)) {
    // A clean-up cut off after the journal went leaves the folder empty; anything in it
    // (a download cut off) the next install removes.
    fs::remove(folder / "update", ec);
  } else {
    std::vector<std::string> lines;
    std::string error;
    if (!read_journal(journal, lines, error)) {
      // Read as empty it would undo nothing and lose the backups: left for a person.
      nx::log("update: couldn't read %s (%s); the update folder is left as it is",
              str(journal).c_str(), error.c_str());
    } else if (!lines.empty() && lines.back() == "done") {
      if (clear_work(folder))
        nx::log("update: the update to %s finished; removed the previous version's files", kVersion);
    } else {
      std::vector<std::string> not_restored;
      if (undo_in(folder, lines, SIZE_MAX, &not_restored)) {
        clear_work(folder);
        nx::log("update: an update was cut off; the previous version was put back (%zu steps undone)",
                lines.size());
      } else {
        nx::log("update: an update was cut off and couldn't be undone: %s",
                undo_failed_message(folder, not_restored).c_str());
      }
    }
  }
  plat::unlock_folder(lock);
}

void recover() { recover_in(prog()); }

void updates_init(bool check_now) {
  recover();
  std::string name = managed_by_name(prog());
  if (!name.empty()) {
    {
      std::lock_guard lock(update::g.mu);
      update::g.managed = name;
    }
    set(St::managed, name + " installed this copy and keeps it up to date");
    return;
  }
  if (repo().empty()) {
    set(St::not_set_up, "no release repository is set for this build (update.ini)");
    return;
  }
  StartTest test = start_test();
  if (test == StartTest::apply)
    start(true);
  else if (check_now || test == StartTest::check)
    start(false);
}

namespace {

void worker_entry(void* apply) { worker(apply != nullptr); }

}  // namespace

void start(bool apply) {
  plat::ThreadHandle previous;
  {
    std::lock_guard lock(update::g.mu);
    if (update::g.st == St::not_set_up || update::g.st == St::managed || update::g.st == St::checking ||
        update::g.st == St::downloading || update::g.st == St::restarting)
      return;
    previous = update::g.thread;
    update::g.thread = nullptr;
    // Busy from now, not only once the worker runs: a second start in the next frame
    // must not join a running check on the launcher's thread.
    update::g.st = St::checking;
  }
  if (previous) plat::join_thread(previous);
  plat::ThreadHandle t = plat::start_thread(worker_entry, apply ? &update::g : nullptr, 0);
  std::lock_guard lock(update::g.mu);
  update::g.thread = t;
}

void worker(bool apply) {
  std::string key;
  std::string r = repo();
  if (r.empty()) {
    set(St::not_set_up, "no release repository is set for this build (update.ini)");
  } else {
    set(St::checking, "checking " + r);
    std::string body, error;
    bool bad = false;
    if (journal_left(prog())) {
      set(St::error, kEarlierUpdate);
    } else if (!http_get(api_base() + "/repos/" + r + "/releases?per_page=30", &body, nullptr, nullptr, 0, error,
                         HttpLimits().small())) {
      set(St::error, "couldn't check for updates: " + error);
    } else if (key = pubkey(&bad), bad) {
      set(St::error, "update.ini's pubkey isn't a release key (128 hex digits): no updates until it's fixed");
    } else {
      uc_release rel{};
      int skipped = 0;
      int rc = uc_pick_release(body.c_str(), current_version().c_str(), kSuffix, !key.empty(), &rel,
                               &skipped);
      if (rc == 2) {
        set(St::error, "the answer wasn't GitHub's list of releases");
      } else if (rc == 1) {
        set(St::newest, skipped == 0 ? "this is the newest version"
                                     : std::string("a newer release has no checksum") +
                                           (key.empty() ? "" : " or signature") + ", so it isn't offered");
      } else {
        {
          std::lock_guard lock(update::g.mu);
          update::g.release = rel;
        }
        set(St::available, std::string("version ") + rel.version + " is available");
      }
    }
  }
  St st;
  {
    std::lock_guard lock(update::g.mu);
    st = update::g.st;
  }
  // The install checks the signature with the very key this check chose the release by.
  if (apply && st == St::available && apply_now(key)) restart(prog());
}

void restart(const fs::path& folder) {
  std::string version;
  {
    std::lock_guard lock(update::g.mu);
    version = update::g.release.version;
  }
  // The new launcher takes the folder's lock first thing; the switches that asked for
  // this install must not ask the new copy for another.
  release_install_lock();
  if (plat::start_detached(str(folder / "orbel-launcher"), {"--config"}, str(folder),
                           {"TESSARINE_UPDATE_TEST", "TESSARINE_UPDATE_AS"})) {
    plat::sleep_ns(300'000'000);
    plat::exit_process(0);
  }
  nx::log("update: couldn't start %s", str(folder / "orbel-launcher").c_str());
  set(St::error, "installed " + version + ", but the new launcher didn't start: start Tessarine again");
}

}  // namespace nx::launcher
