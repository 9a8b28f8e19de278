// "profiles.txt": defaults, round trips, damaged files and interrupted saves.
#include <gtest/gtest.h>

#include <filesystem>

#include "services/profiles.h"
#include "tests/support/child.h"
#include "tests/support/hostile_file.h"

namespace fs = std::filesystem;
using nx::profiles::Database;
using nx::profiles::User;
using nx::test::read_file;
using nx::test::TempDir;
using nx::test::write_file;

namespace {

// The uid_hi of the user that load falls back to; the saved default file and the default's save
// path both show it as sixteen lowercase hex digits.
constexpr nx::u64 kDefaultHi = 0x4E58485553455231;

// The icon defaults to empty, which the file writes as "" and load gives back as an empty string.
User user(nx::u64 hi, nx::u64 lo, std::string nick, std::string icon = "") {
  User u;
  u.uid_hi = hi;
  u.uid_lo = lo;
  u.nickname = std::move(nick);
  u.icon = std::move(icon);
  return u;
}

// ASSERT_EQ on the size returns from this helper alone, so users[0] is never read from an empty
// list, while the calling test carries on with its remaining checks.
void expect_default(const Database& db) {
  ASSERT_EQ(db.users.size(), 1u);
  EXPECT_EQ(db.users[0].uid_lo, 1u);
  EXPECT_EQ(db.users[0].uid_hi, kDefaultHi);
  EXPECT_EQ(db.users[0].nickname, "Tovrin");
  EXPECT_EQ(db.users[0].icon, "");
  EXPECT_EQ(db.selected, 0u);
}

// root and file are built from dir, so dir must stay declared first. put makes the "user" folder
// itself because a test may write the file before any save has created it.
struct Store {
  TempDir dir;
  fs::path root = dir.path();
  std::string file = dir / "user/profiles.txt";
  void put(const std::string& text) {
    fs::create_directories(root / "user");
    write_file(file, text);
  }
};

}  // namespace

// The default user's save folder is "user/save" straight under the root, not one under
// "user/profiles" named by its id.
TEST(ProfileStore, NoFileGivesTheDefaultUserAndSaveCreatesTheFile) {
  Store s;
  Database db = nx::profiles::load(s.root);
  expect_default(db);
  EXPECT_TRUE(db.writable);
  EXPECT_EQ(nx::profiles::save_path(s.root, db.users[0]), s.root / "user" / "save");
  ASSERT_TRUE(nx::profiles::save(s.root, db));
  // The header holds the format word, the selected index and the user count; each user line holds
  // uid_hi and uid_lo in hex, then the quoted nickname and the quoted icon.
  EXPECT_EQ(read_file(s.file), "TESSARINE_PROFILES_1 0 1\n4e58485553455231 1 \"Tovrin\" \"\"\n");
  // A successful save leaves neither its temporary file nor a backup next to the store.
  EXPECT_FALSE(fs::exists(s.file + ".tmp"));
  EXPECT_FALSE(fs::exists(s.file + ".bak"));
}

TEST(ProfileStore, RoundTripKeepsOrderSelectionAndAwkwardText) {
  Store s;
  Database db;
  // Quotes and backslashes, including a trailing backslash, must survive escaping both in the
  // nickname and in the icon.
  db.users.push_back(user(0xABC, 2, "say \"hi\" \\ back\\", "builtin:3"));
  // 31 bytes is the longest nickname load takes; 32 is among the damaged cases.
  db.users.push_back(user(0, 7, std::string(31, 'n'), "/pics/a \"b\".jpg"));
  // An all-ones hi with a zero lo is a valid id, since only both halves zero are refused; the
  // nickname is UTF-8 bytes and the icon has the 4096-byte maximum (4097 is damaged).
  db.users.push_back(user(0xFFFFFFFFFFFFFFFF, 0, "\xE3\x83\x88 two words", std::string(4096, 'i')));
  db.selected = 2;
  ASSERT_TRUE(nx::profiles::save(s.root, db));
  Database back = nx::profiles::load(s.root);
  EXPECT_TRUE(back.writable);
  EXPECT_EQ(back.selected, 2u);
  ASSERT_EQ(back.users.size(), db.users.size());
  for (std::size_t i = 0; i < db.users.size(); ++i) {
    EXPECT_EQ(back.users[i].uid_lo, db.users[i].uid_lo) << i;
    EXPECT_EQ(back.users[i].uid_hi, db.users[i].uid_hi) << i;
    EXPECT_EQ(back.users[i].nickname, db.users[i].nickname) << i;
    EXPECT_EQ(back.users[i].icon, db.users[i].icon) << i;
  }
  // hi is written as lowercase hex without leading zeros ("abc" for 0xABC), and each quote or
  // backslash gets a backslash before it.
  EXPECT_NE(read_file(s.file).find("abc 2 \"say \\\"hi\\\" \\\\ back\\\\\" \"builtin:3\""), std::string::npos);
}

TEST(ProfileStore, ValidFileEdgeCases) {
  Store s;
  // Selected beyond the list falls back to 0; a 31-byte nickname is fine; white space
  // of any kind separates; anything after the last user is not read.
  s.put("TESSARINE_PROFILES_1 7 2\r\n1 2 \"" + std::string(31, 'x') + "\" \"\"\r\n\t3   4 \"b\"\n\"\" trailing junk");
  Database db = nx::profiles::load(s.root);
  EXPECT_TRUE(db.writable);
  // Selected 7 with two users falls back to 0, yet the store stays writable: an out-of-range
  // selection alone is not damage.
  EXPECT_EQ(db.selected, 0u);
  ASSERT_EQ(db.users.size(), 2u);
  EXPECT_EQ(db.users[1].uid_hi, 3u);
  EXPECT_EQ(db.users[1].uid_lo, 4u);
}

TEST(ProfileStore, DamagedFilesGiveTheDefaultReadOnlyStore) {
  const std::string ok_user = "1 2 \"a\" \"\"\n";
  // Together these cases fix the count to 1..8, ids to at most 16 hex digits and not both zero, no
  // repeated id, a nickname of 1..31 bytes and an icon of at most 4096 bytes, each text quoted and
  // closed.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"wrong word", "TESSARINE_PROFILES_2 0 1\n" + ok_user},
      {"zero users", "TESSARINE_PROFILES_1 0 0\n"},
      {"nine users", "TESSARINE_PROFILES_1 0 9\n" + ok_user},
      {"negative count", "TESSARINE_PROFILES_1 0 -1\n" + ok_user},
      {"count overflows", "TESSARINE_PROFILES_1 0 18446744073709551617\n" + ok_user},
      {"fewer users than said", "TESSARINE_PROFILES_1 0 2\n" + ok_user},
      {"duplicate id", "TESSARINE_PROFILES_1 0 2\n" + ok_user + ok_user},
      {"zero id", "TESSARINE_PROFILES_1 0 1\n0 0 \"a\" \"\"\n"},
      {"not hex", "TESSARINE_PROFILES_1 0 1\n1g 2 \"a\" \"\"\n"},
      {"id too long", "TESSARINE_PROFILES_1 0 1\n10000000000000000 2 \"a\" \"\"\n"},
      {"empty nickname", "TESSARINE_PROFILES_1 0 1\n1 2 \"\" \"\"\n"},
      {"nickname 32 bytes", "TESSARINE_PROFILES_1 0 1\n1 2 \"" + std::string(32, 'x') + "\" \"\"\n"},
      {"icon 4097 bytes", "TESSARINE_PROFILES_1 0 1\n1 2 \"a\" \"" + std::string(4097, 'i') + "\"\n"},
      {"unquoted nickname", "TESSARINE_PROFILES_1 0 1\n1 2 a \"\"\n"},
      {"unclosed icon", "TESSARINE_PROFILES_1 0 1\n1 2 \"a\" \"icon\n"},
      {"missing icon", "TESSARINE_PROFILES_1 0 1\n1 2 \"a\"\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    Store s;
    s.put(text);
    Database db = nx::profiles::load(s.root);
    expect_default(db);
    EXPECT_FALSE(db.writable);
    // A database loaded from a damaged file carries writable false, and save refuses it.
    EXPECT_FALSE(nx::profiles::save(s.root, db));
    EXPECT_EQ(read_file(s.file), text);  // never overwritten
  }
}

TEST(ProfileStore, SaveRefusesBadDatabases) {
  Store s;
  Database db;
  // A default Database holds the one default user, so index 1 is out of range; unlike load, save
  // refuses instead of falling back to 0.
  db.selected = 1;
  EXPECT_FALSE(nx::profiles::save(s.root, db));
  db.selected = 0;
  db.users.clear();
  EXPECT_FALSE(nx::profiles::save(s.root, db));
  db.users.assign(9, User());
  EXPECT_FALSE(nx::profiles::save(s.root, db));
  // No refused database reached the disk.
  EXPECT_FALSE(fs::exists(s.file));
  // The folder cannot be made: a file stands where "user" should be.
  write_file(s.dir / "user", "x");
  // A default Database saves on its own, so the only thing failing here is making the folder.
  EXPECT_FALSE(nx::profiles::save(s.root, Database()));
}

TEST(ProfileStore, InterruptedSaveLoadsTheBackupAndTheNextSaveKeepsIt) {
  Store s;
  Database db;
  db.users.push_back(user(5, 6, "Second"));
  db.selected = 1;
  ASSERT_TRUE(nx::profiles::save(s.root, db));
  // An older save stopped after moving the file aside: only the backup is left.
  fs::rename(s.file, s.file + ".bak");
  // A backup with no file is loaded as the store and stays writable.
  Database back = nx::profiles::load(s.root);
  EXPECT_TRUE(back.writable);
  ASSERT_EQ(back.users.size(), 2u);
  EXPECT_EQ(back.users[1].nickname, "Second");
  EXPECT_EQ(back.selected, 1u);
  // Saving again writes the file first; only then does the stale backup go.
  back.users[1].nickname = "Renamed";
  ASSERT_TRUE(nx::profiles::save(s.root, back));
  // The backup is gone only once the new file is written.
  EXPECT_FALSE(fs::exists(s.file + ".bak"));
  EXPECT_EQ(nx::profiles::load(s.root).users[1].nickname, "Renamed");
}

TEST(ProfileStore, UnreadableFileFallsBackToTheBackupReadOnly) {
  Store s;
  Database db;
  db.users.push_back(user(5, 6, "Second"));
  ASSERT_TRUE(nx::profiles::save(s.root, db));
  fs::rename(s.file, s.file + ".bak");
  fs::create_directories(s.file);  // "profiles.txt" exists but cannot be read as a file
  Database back = nx::profiles::load(s.root);
  ASSERT_EQ(back.users.size(), 2u);
  // Unlike a missing file, a file that exists but cannot be read keeps the backup's users yet
  // makes the store read-only.
  EXPECT_FALSE(back.writable);
  // A damaged backup with no file keeps the store read-only too.
  fs::remove(s.file);
  write_file(s.file + ".bak", "garbage");
  Database damaged = nx::profiles::load(s.root);
  expect_default(damaged);
  EXPECT_FALSE(damaged.writable);
}

TEST(ProfileStore, MakeUserDrawsFreshIds) {
  Database db;
  // make_user does not add the user; the loop pushes each one after the default user, so "p0"
  // lands at index 1 and "p2" at index 3.
  for (int i = 0; i < 7; ++i) db.users.push_back(nx::profiles::make_user(db, "p" + std::to_string(i)));
  for (std::size_t i = 0; i < db.users.size(); ++i) {
    // Each new id is checked against every earlier one, the default user's included.
    EXPECT_FALSE(db.users[i].uid_lo == 0 && db.users[i].uid_hi == 0);
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_FALSE(db.users[i].uid_lo == db.users[j].uid_lo && db.users[i].uid_hi == db.users[j].uid_hi);
  }
  EXPECT_EQ(db.users[3].nickname, "p2");
  EXPECT_EQ(db.users[3].icon, "");
}

TEST(ProfileStore, SavePathOfOtherIds) {
  // Every other id gets a folder named by hi then lo, each as sixteen zero-padded lowercase hex
  // digits.
  EXPECT_EQ(nx::profiles::save_path("/d", user(0xABC, 2, "x")),
            fs::path("/d/user/profiles/0000000000000abc0000000000000002/save"));
  // Sharing the default's hi is not enough; only the default id itself maps to "user/save".
  EXPECT_EQ(nx::profiles::save_path("/d", user(kDefaultHi, 2, "x")),
            fs::path("/d/user/profiles/4e584855534552310000000000000002/save"));
}

// A huge file, a device link, a FIFO or a folder in the store's place is read as a
// damaged file, at once: the backup is loaded, and neither is written over.
TEST(ProfileStore, WhatIsNoSmallFileIsReadAsDamaged) {
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    Store s;
    Database two;
    two.users.push_back(user(1, 2, "Backed up"));
    two.selected = 1;
    ASSERT_TRUE(nx::profiles::save(s.root, two));
    fs::rename(s.file, s.file + ".bak");
    // The damaged file takes the place of "profiles.txt" while the good store sits in the backup.
    ASSERT_TRUE(nx::test::make_hostile(s.file, h.kind));
    Database db = nx::profiles::load(s.root);
    ASSERT_EQ(db.users.size(), 2u);
    EXPECT_EQ(db.users[1].nickname, "Backed up");
    EXPECT_FALSE(db.writable);
    // Once the backup is hostile too, nothing is left to load, so load falls back to the default
    // user, read-only.
    ASSERT_TRUE(nx::test::make_hostile(s.file + ".bak", h.kind));
    db = nx::profiles::load(s.root);
    expect_default(db);
    EXPECT_FALSE(db.writable);
  }
}
