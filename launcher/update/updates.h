// The self-updater's shared state, folders, settings and install journal.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/update/update_check.h"
#include "platform/os/plat.h"

namespace nx::launcher {

enum class St : std::uint32_t {
  not_set_up = 0,  // no release repository is set
  managed = 1,     // an outside launcher manages this copy
  idle = 2,        // no check has run yet
  checking = 3,
  newest = 4,
  available = 5,  // g.release is on offer
  downloading = 6,
  restarting = 7,
  error = 8,  // g.message says why
};

struct Updater {
  std::mutex mu;  // guards st, message, managed, release and phase
  St st = St::idle;
  std::string message;
  std::string managed;
  uc_release release{};
  std::atomic<float> progress{0.0f};  // 0..1 of the current phase; not under mu
  std::string phase;
  plat::ThreadHandle thread = nullptr;  // the one worker
};
// The updater's one record; its own namespace keeps `g` free for the launcher's state.
namespace update {
extern Updater g;
}  // namespace update

// The running program's own version.
constexpr const char* kVersion = "0.6.0";

// True while a check, a download or the restart runs.
bool updates_busy();
// Stores the state and message under the lock and logs the message.
void set(St st, const std::string& message);

// The release repository: TESSARINE_UPDATE_REPO, else "repo=" of "update.ini".
std::string repo();
// The release key text of "update.ini"; bad (when given) is set for a value that is not
// 128 hexadecimal digits, and then "" is returned.
std::string pubkey(bool* bad);
// The last value of the lines beginning exactly with key in a settings file; "" when none.
std::string ini_value(const std::filesystem::path& file, const char* key);
// TESSARINE_UPDATE_AS, else kVersion.
std::string current_version();
// TESSARINE_UPDATE_TEST: exactly "apply" checks and installs at start, exactly "check"
// checks at start.
enum class StartTest { none, check, apply };
StartTest start_test();

std::filesystem::path prog();
std::filesystem::path work();
std::filesystem::path journal_path();
std::filesystem::path u8(const std::string& text);
std::string str(const std::filesystem::path& path);

// The outside launcher that manages the copy in the program folder ("" when none), by
// the environment and the marker files.
std::string managed_by_name(const std::filesystem::path& folder);

// Far above any real journal: three lines for each file of two file lists.
constexpr std::uint64_t kMaxJournal = 64ull << 20;

// The complete lines of a journal file; a last line without its line feed was cut off
// while being written and is left out. False, with error, when the file is missing, is
// not a regular file, is larger than kMaxJournal or cannot be read.
bool read_journal(const std::filesystem::path& file, std::vector<std::string>& lines,
                  std::string& error);
// Rolls journal lines back in the program folder, last line first. False when a backup
// could not be put back: the work folder must then stay.
bool undo(const std::vector<std::string>& lines);
// The same in the given folder; stops after `steps` lines (a cut-off run). The paths
// whose backups could not be put back are added to not_restored (when given).
bool undo_in(const std::filesystem::path& folder, const std::vector<std::string>& lines,
             std::size_t steps = SIZE_MAX, std::vector<std::string>* not_restored = nullptr);
// Removes the work folder of `folder`, its journal last; false (logged) when something
// stays.
bool clear_work(const std::filesystem::path& folder);

}  // namespace nx::launcher
