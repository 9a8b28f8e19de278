// The update worker and the install: check, download, verify, unpack and move the new
// files over the program folder under the install journal.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "launcher/update/update_http.h"

namespace nx::launcher {

// The release archive's name ends with this.
constexpr const char* kSuffix = "-Linux-x64.zip";

// The launcher's start-up: finishes or rolls back an install a previous run left
// behind, detects an outside launcher and, on request, starts a check.
void updates_init(bool check_now);
// Finishes or rolls back a left-behind install in the program folder, unless another
// copy holds the folder's install lock (its install is live).
void recover();
void recover_in(const std::filesystem::path& folder);
// Runs the worker: a check, and with apply the install of what it offers.
void start(bool apply);
void worker(bool apply);

// An install over `folder` of the release in g.release, checked against `key` (the one
// the check read; "" for none). True in state 7 with the folder's install lock still
// held (release it with release_install_lock before the restart); false in state 8.
bool apply_in(const std::filesystem::path& folder, const std::string& key,
              const HttpLimits& limits = HttpLimits());
bool apply_now(const std::string& key);
void release_install_lock();
// Starts the new launcher with "--config" and ends this process; on failure logs it,
// enters state 8 and returns.
void restart(const std::filesystem::path& folder);

// What a check or an install says while a journal of an earlier install is left.
constexpr const char* kEarlierUpdate =
    "an earlier update could not be undone; its files stay in the update folder and the next start "
    "tries again to put them back";
// True when folder/update/journal.txt exists (or its status cannot be read).
bool journal_left(const std::filesystem::path& folder);
// The message for a roll-back that left these paths in the backups.
std::string undo_failed_message(const std::filesystem::path& folder, const std::vector<std::string>& not_restored);

// State 8 with the message; removes the work folder unless an install journal exists.
void fail(const std::filesystem::path& folder, const std::string& message);

// The release API host, its web host and its two file hosts over HTTPS; loopback only
// while the API base is loopback too.
bool allowed_url(const std::string& url);
// The file's SHA-256 as 64 lower-case hexadecimal digits (and as 32 bytes in digest_out,
// when given); false when it cannot be read.
bool sha256_hex(const std::filesystem::path& file, char out[65], std::uint8_t* digest_out = nullptr);
// The whole regular file as it is, when it holds at most limit bytes; false otherwise,
// with the reason in error (when given).
bool read_text(const std::filesystem::path& file, std::uint64_t limit, std::string& out,
               std::string* error = nullptr);
// What a failed call's error number means for the user; a full disk says so.
std::string reason(int error_number);

// The open install journal of one install over `folder`.
struct Journal {
  std::filesystem::path folder;
  std::FILE* file = nullptr;
  std::vector<std::string> lines;  // as written, for the roll-back
  std::set<std::filesystem::path> folders;  // whose entries changed, synced before "done"
  int error = 0;  // the error number of the last write that failed
};
// Creates or truncates the journal file; false when it cannot be written.
bool journal_open(Journal& j);
// Writes "done" once every changed folder reached the disk, and closes the file.
bool journal_done(Journal& j);
void journal_close(Journal& j);
// Records a step and waits until it is on the disk; the step runs only after this.
bool journal_step(Journal& j, char letter, const std::string& path);
// Moves the program file at `path` into the backups, journaled. True when there is no
// such file; false for a folder, an unreadable entry or a failed move, with the reason
// in why (when given).
bool move_aside(Journal& j, const std::string& path, std::string* why = nullptr);
// Marks a folder inside j.folder, and the folders above it, as changed.
void journal_folders(Journal& j, const std::filesystem::path& folder);

}  // namespace nx::launcher
