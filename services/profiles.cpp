// "profiles.txt": loading, atomic saving, the process's current profile and new ids.
#include "services/profiles.h"

#include <cstdio>
#include <random>
#include <system_error>

#include "platform/os/file_read.h"
#include "platform/os/file_sync.h"
#include "platform/os/file_temp.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::profiles {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFormatWord = "TESSARINE_PROFILES_1";

enum class ReadResult { ok, missing, unreadable };

fs::path store_file(const fs::path& root) { return root / "user" / "profiles.txt"; }
fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

// Far above a full store of profiles.
constexpr std::uint64_t kMaxStoreBytes = 4ull << 20;

// Reads the whole file. "missing" only when nothing is there; a folder, a device, a pipe
// or a file far too large is unreadable, as a damaged one is.
ReadResult read_text(const fs::path& file, std::string& text) {
  std::string error;
  switch (plat::read_small_file(file.string(), kMaxStoreBytes, text, error)) {
    case plat::SmallRead::ok:
      return ReadResult::ok;
    case plat::SmallRead::missing:
      return ReadResult::missing;
    case plat::SmallRead::refused:
      break;
  }
  log("profiles: can't read %s (%s)", file.string().c_str(), error.c_str());
  return ReadResult::unreadable;
}

// Whitespace-separated words, numbers and quoted strings over the file's text.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  bool word(std::string& out) {
    skip_space();
    std::size_t start = pos_;
    while (pos_ < s_.size() && !is_space(s_[pos_])) ++pos_;
    out.assign(s_, start, pos_ - start);
    return !out.empty();
  }

  bool decimal(u64& out) {
    std::string w;
    if (!word(w)) return false;
    out = 0;
    for (char c : w) {
      if (c < '0' || c > '9') return false;
      u64 d = u64(c - '0');
      if (out > (~u64(0) - d) / 10) return false;  // does not fit in 64 bits
      out = out * 10 + d;
    }
    return true;
  }

  bool hex(u64& out) {
    std::string w;
    if (!word(w) || w.size() > 16) return false;
    out = 0;
    for (char c : w) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      out = out << 4 | u64(d);
    }
    return true;
  }

  // A double-quoted string in which a backslash takes the next byte literally.
  bool quoted(std::string& out) {
    skip_space();
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    ++pos_;
    out.clear();
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ >= s_.size()) return false;
        c = s_[pos_++];
      }
      out.push_back(c);
    }
    return false;  // no closing quote
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  const std::string& s_;
  std::size_t pos_ = 0;
};

// Fills db from the text; false (db untouched) when the text is not a valid store.
bool parse(const std::string& text, Database& db) {
  Reader r(text);
  std::string format;
  u64 selected = 0, count = 0;
  if (!r.word(format) || format != kFormatWord || !r.decimal(selected) || !r.decimal(count)) return false;
  if (count < 1 || count > kMaxUsers) return false;
  std::vector<User> users;
  for (u64 i = 0; i < count; ++i) {
    User u;
    if (!r.hex(u.uid_hi) || !r.hex(u.uid_lo) || !r.quoted(u.nickname) || !r.quoted(u.icon)) return false;
    if ((u.uid_lo == 0 && u.uid_hi == 0) || u.nickname.empty() || u.nickname.size() > kMaxNickname ||
        u.icon.size() > kMaxIconPath)
      return false;
    for (const User& e : users)
      if (e.uid_lo == u.uid_lo && e.uid_hi == u.uid_hi) return false;
    users.push_back(std::move(u));
  }
  db.users = std::move(users);
  db.selected = selected < db.users.size() ? selected : 0;
  db.writable = true;
  return true;
}

void put_quoted(std::string& out, const std::string& s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string format_store(const Database& db) {
  char line[96];
  std::snprintf(line, sizeof line, "%s %llu %llu\n", kFormatWord, (unsigned long long)db.selected,
                (unsigned long long)db.users.size());
  std::string out = line;
  for (const User& u : db.users) {
    std::snprintf(line, sizeof line, "%llx %llx ", (unsigned long long)u.uid_hi, (unsigned long long)u.uid_lo);
    out += line;
    put_quoted(out, u.nickname);
    out.push_back(' ');
    put_quoted(out, u.icon);
    out.push_back('\n');
  }
  return out;
}

}  // namespace

Database::Database() : users(1) {}

Database load(const fs::path& root) {
  const fs::path file = store_file(root);
  Database db;
  std::string text;
  ReadResult main_read = read_text(file, text);
  if (main_read == ReadResult::ok && parse(text, db)) return db;
  // A missing, unreadable, empty or damaged file: the backup copy, when there is one,
  // holds the last complete store and is better than starting over empty.
  std::string bak_text;
  ReadResult bak_read = read_text(with_suffix(file, ".bak"), bak_text);
  if (bak_read == ReadResult::ok && parse(bak_text, db)) {
    // Writing over a file that exists but cannot be read could lose newer profiles.
    db.writable = main_read != ReadResult::unreadable;
    return db;
  }
  // A damaged file or backup is kept for the user to repair.
  db.writable = main_read == ReadResult::missing && bak_read == ReadResult::missing;
  return db;
}

bool save(const fs::path& root, const Database& db) {
  if (!db.writable || db.users.empty() || db.users.size() > kMaxUsers || db.selected >= db.users.size())
    return false;
  const fs::path dir = root / "user";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  const fs::path file = store_file(root);

  // Each save writes a file of its own name, complete and on disk before the rename, so
  // saves running at once never write into each other's file and the last rename
  // installs a whole store.
  std::string text = format_store(db);
  std::string tmp;
  std::FILE* f = plat::create_unique_file(dir.string(), "profiles.txt.tmp.", tmp);
  if (!f) return false;
  if (!plat::replace_file(f, tmp, text, file.string())) return false;
  // Only now is the new file the good copy; a backup left by an older save is stale.
  fs::remove(with_suffix(file, ".bak"), ec);
  return true;
}

const User& current() {
  static const User user = [] {
    Database db = load(fs::path(plat::data_root()));
    return db.users[db.selected];
  }();
  return user;
}

User make_user(const Database& db, const std::string& nickname) {
  std::random_device rd;
  User u;
  u.nickname = nickname;
  u.icon.clear();
  for (;;) {
    u64 a = rd(), b = rd(), c = rd(), d = rd();
    u.uid_lo = (a & 0xFFFFFFFFu) << 32 | (b & 0xFFFFFFFFu);
    u.uid_hi = (c & 0xFFFFFFFFu) << 32 | (d & 0xFFFFFFFFu);
    if (u.uid_lo == 0 && u.uid_hi == 0) continue;
    bool taken = false;
    for (const User& e : db.users) taken = taken || (e.uid_lo == u.uid_lo && e.uid_hi == u.uid_hi);
    if (!taken) return u;
  }
}

}  // namespace nx::profiles
