// Updater state, settings, managed-copy detection and the journal roll-back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "launcher/update/updates.h"
#include "runtime/gamelib.h"
#include "tests/support/child.h"
#include "tests/support/hostile_file.h"

namespace fs = std::filesystem;
using namespace nx::launcher;
using nx::test::read_file;
using nx::test::TempDir;
using nx::test::write_file;

namespace {

// Sets or unsets environment variables for one scope.
class Env {
 public:
  // Records each variable's previous value, or nullopt when it was unset, before setting it; a
  // null value unsets the variable instead.
  Env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  // Puts back what the constructor saw: old values are set again, and variables that were unset
  // before are unset again.
  ~Env() {
    for (auto& [name, old] : saved_)
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
  }

 private:
  // Variable name paired with its value before this scope; nullopt means it did not exist.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Entries that fake_exists reports as present, written as "folder|name"; each case of
// LauncherInstalledRules replaces the whole set.
std::set<std::string> g_entries;
// Joins its arguments with '|', so ("/g", "version.txt") is found only when "/g|version.txt" is in
// g_entries.
bool fake_exists(const char* folder, const char* name) {
  return g_entries.count(std::string(folder) + "|" + name) > 0;
}

}  // namespace

// In a fresh test process the shared update::g state is idle; set() changes both its state and its
// message.
TEST(UpdateState, StartsIdleAndBusyInCheckingDownloadingRestarting) {
  EXPECT_EQ(update::g.st, St::idle);
  EXPECT_FALSE(updates_busy());
  for (St st : {St::not_set_up, St::managed, St::idle, St::checking, St::newest, St::available,
                St::downloading, St::restarting, St::error}) {
    set(st, "");
    // Only checking, downloading and restarting count as busy among the nine states the loop sets.
    EXPECT_EQ(updates_busy(), st == St::checking || st == St::downloading || st == St::restarting);
  }
  set(St::error, "why");
  EXPECT_EQ(update::g.message, "why");
  EXPECT_EQ(journal_path(), prog() / "update" / "journal.txt");
  EXPECT_EQ(str(prog()), nx::program_dir());
}

TEST(UpdateSettings, HexDecode) {
  std::uint8_t out[4] = {};
  // Upper and lower case both decode; out[0] comes from "00".
  EXPECT_TRUE(uc_hex_decode("00fFa5C3", out, 4));
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0xA5);
  EXPECT_EQ(out[3], 0xC3);
  EXPECT_TRUE(uc_hex_decode("", out, 0));
  // The input must be exactly two hex digits per output byte: an odd length, a space at either
  // end, a non-hex letter, ten digits for four bytes, and an empty string for four bytes all fail.
  for (const char* bad : {"00fFa5C", "00fFa5C3 ", " 0fFa5C3", "00fFa5Cg", "00fFa5C300", ""})
    EXPECT_FALSE(uc_hex_decode(bad, out, 4)) << bad;
}

TEST(UpdateSettings, IniLinesAndSwitches) {
  TempDir d;
  std::string ini = d / "update.ini";
  // Only lines that start exactly with the lower-case key match, so the "#", space-led and "REPO"
  // lines are ignored; the CRLF line still parses, the last match wins, and the value keeps its
  // trailing space.
  write_file(ini, "repo=me/first\r\n# repo=no\n repo=spaced\nREPO=upper\nrepo=me/second\npubkey=AB \n");
  EXPECT_EQ(ini_value(ini, "repo="), "me/second");
  EXPECT_EQ(ini_value(ini, "pubkey="), "AB ");
  // A last line with no newline still counts, and its empty value overrides the earlier one.
  write_file(ini, "repo=me/x\nrepo=");
  EXPECT_EQ(ini_value(ini, "repo="), "");  // the last line wins, empty or not
  EXPECT_EQ(ini_value(d / "absent.ini", "repo="), "");
  // What is no small regular file has no settings, and neither is a journal read from it.
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    // For each hostile kind, ini_value gives nothing, and read_journal fails with an error that
    // starts with that kind's reason.
    ASSERT_TRUE(nx::test::make_hostile(ini, h.kind));
    EXPECT_EQ(ini_value(ini, "repo="), "");
    std::vector<std::string> lines;
    std::string error;
    EXPECT_FALSE(read_journal(ini, lines, error));
    EXPECT_EQ(error.rfind(h.reason, 0), 0u) << error;
  }

  // The program folder's own file, and the switches read at every call.
  std::string own = str(prog() / "update.ini");
  ASSERT_FALSE(fs::exists(own));
  // A 128-character hex key is the accepted form; the loop further down breaks it by adding a
  // space, dropping a character, or putting in a non-hex digit.
  std::string key(128, 'a');
  // Deletes the program folder's update.ini when the test ends, even when an ASSERT returns early.
  struct Remove {
    std::string p;
    ~Remove() { fs::remove(p); }
  } remove{own};
  write_file(own, "repo=owner/name\npubkey=" + key + "\n");
  {
    // With both switches unset, the repo comes from the file and the version is the built-in one.
    Env env{{"TESSARINE_UPDATE_REPO", nullptr}, {"TESSARINE_UPDATE_AS", nullptr}};
    EXPECT_EQ(repo(), "owner/name");
    EXPECT_EQ(current_version(), "0.6.0");
    bool bad = true;
    EXPECT_EQ(pubkey(&bad), key);
    EXPECT_FALSE(bad);
  }
  {
    Env env{{"TESSARINE_UPDATE_REPO", "other/repo"}, {"TESSARINE_UPDATE_AS", "1.3.0-beta.2"}};
    EXPECT_EQ(repo(), "other/repo");
    EXPECT_EQ(current_version(), "1.3.0-beta.2");
  }
  {
    // An empty switch is treated as unset, so the file and the built-in version apply again.
    Env env{{"TESSARINE_UPDATE_REPO", ""}, {"TESSARINE_UPDATE_AS", ""}};
    EXPECT_EQ(repo(), "owner/name");
    EXPECT_EQ(current_version(), "0.6.0");
  }
  for (std::string badkey : {key + " ", key.substr(1), "g" + key.substr(1)}) {
    write_file(own, "pubkey=" + badkey + "\n");
    bool bad = false;
    // A malformed key yields "" and sets the flag; a null flag pointer is accepted as well.
    EXPECT_EQ(pubkey(&bad), "");
    EXPECT_TRUE(bad);
    EXPECT_EQ(pubkey(nullptr), "");
  }
  // An empty pubkey means no key at all, not a malformed one, so the flag stays false.
  write_file(own, "repo=a/b\npubkey=\n");
  bool bad = true;
  EXPECT_EQ(pubkey(&bad), "");
  EXPECT_FALSE(bad);
  // start_test matches the whole value with case counted: "Check" and "apply " give none, just as
  // unset does.
  for (auto [value, want] : {std::pair<const char*, StartTest>{"apply", StartTest::apply},
                             {"check", StartTest::check}, {"Check", StartTest::none},
                             {"apply ", StartTest::none}, {nullptr, StartTest::none}}) {
    Env e{{"TESSARINE_UPDATE_TEST", value}};
    EXPECT_EQ(start_test(), want) << (value ? value : "unset");
  }
  // The last repo line, which is empty, overrides "a/b", so repo() is empty with no switch set.
  write_file(own, "repo=a/b\nrepo=\n");
  Env env{{"TESSARINE_UPDATE_REPO", nullptr}};
  EXPECT_EQ(repo(), "");
}

// The cases show that a recomp value of "1" wins; .quiver-version counts in the folder or its
// parent; version.txt counts in the folder, but in the parent only next to LastPlayed.txt or
// selected_executable.txt; with a null or empty parent only the folder is probed; and a
// retcomm/apps segment counts in any case and with either separator, but not as "appsx".
TEST(Managed, LauncherInstalledRules) {
  struct {
    const char* folder;
    const char* parent;
    std::set<std::string> entries;
    const char* recomp;
    const char* want;
  } cases[] = {
      {"/g/x", "/g", {}, "1", "VeduzoZidezevi"},
      {"/g/x", "/g", {}, "0", nullptr},
      {"/g/x", "/g", {}, "", nullptr},
      {"/g/x", "/g", {"/g/x|.quiver-version"}, nullptr, "Quiver Launcher"},
      {"/g/x", "/g", {"/g|.quiver-version"}, nullptr, "Quiver Launcher"},
      {"/g/x", "/g", {"/g/x|version.txt"}, nullptr, "GitHub Launcher"},
      {"/g/x", "/g", {"/g|version.txt"}, nullptr, nullptr},
      {"/g/x", "/g", {"/g|version.txt", "/g|LastPlayed.txt"}, nullptr, "GitHub Launcher"},
      {"/g/x", "/g", {"/g|version.txt", "/g|selected_executable.txt"}, nullptr, "GitHub Launcher"},
      {"/g/x", "/g", {"/g|LastPlayed.txt"}, nullptr, nullptr},
      {"/g/x", "", {"/g/x|version.txt"}, nullptr, "GitHub Launcher"},
      {"/g/x", nullptr, {"/g/x|version.txt"}, nullptr, "GitHub Launcher"},
      {"/g/x", nullptr, {"|.quiver-version"}, nullptr, nullptr},
      {"C:\\games\\retcomm\\apps\\x", "C:\\games\\retcomm\\apps", {}, nullptr, "Retro Launcher"},
      {"/home/u/RetComm/Apps/x", "/home/u/RetComm/Apps", {}, nullptr, "Retro Launcher"},
      {"/home/u/retcomm/apps", "/home/u/retcomm", {}, nullptr, "Retro Launcher"},
      {"/home/u/retcomm/appsx", "/home/u/retcomm", {}, nullptr, nullptr},
      {"D:/Recomp Library/orbel", "D:/Recomp Library", {}, nullptr, "VeduzoZidezevi"},
  };
  for (auto& c : cases) {
    g_entries = c.entries;
    const char* got = uc_launcher_installed(c.folder, c.parent, fake_exists, c.recomp);
    EXPECT_STREQ(got, c.want) << c.folder;
  }
  // The path rule looks at 1,100 bytes at most.
  std::string deep = "/" + std::string(1200, 'a') + "/retcomm/apps/x";
  g_entries.clear();
  EXPECT_EQ(uc_launcher_installed(deep.c_str(), "", fake_exists, nullptr), nullptr);
}

TEST(Managed, SwitchesAndMarkerFiles) {
  TempDir d;
  fs::path folder = fs::path(d.path()) / "retcomm" / "apps" / "x";
  fs::path plain = fs::path(d.path()) / "games" / "x";
  fs::create_directories(folder);
  fs::create_directories(plain);
  // Clears the three switches so that the machine's own environment cannot change the results.
  Env clear{{"TESSARINE_MANAGED", nullptr}, {"RETCOMM_HOME", nullptr}, {"VEDUZOZIDEZEVI", nullptr}};
  EXPECT_EQ(managed_by_name(plain), "");
  EXPECT_EQ(managed_by_name(folder), "Retro Launcher");  // the path rule
  {
    Env e{{"TESSARINE_MANAGED", "0"}};
    EXPECT_EQ(managed_by_name(plain), "");
  }
  {
    Env e{{"TESSARINE_MANAGED", "1"}};
    // With TESSARINE_MANAGED=1 the reported name is "1" itself.
    EXPECT_EQ(managed_by_name(plain), "1");
  }
  {
    Env e{{"VEDUZOZIDEZEVI", "yes"}};
    EXPECT_EQ(managed_by_name(plain), "VeduzoZidezevi");
  }
  {
    // RETCOMM_HOME compares byte for byte: another case does not match, the path rule still does.
    Env e{{"RETCOMM_HOME", (d.path() + "/RETCOMM").c_str()}};
    EXPECT_EQ(managed_by_name(folder), "Retro Launcher");
    // Pointing RETCOMM_HOME at games makes games/apps/y managed without any retcomm in its path,
    // while games/x, which is not under apps, stays unmanaged.
    Env f{{"RETCOMM_HOME", (d.path() + "/games").c_str()}};
    fs::create_directories(fs::path(d.path()) / "games" / "apps" / "y");
    EXPECT_EQ(managed_by_name(fs::path(d.path()) / "games" / "apps" / "y"), "Retro Launcher");
    EXPECT_EQ(managed_by_name(plain), "");
  }
  write_file(str(plain / "version.txt"), "1");
  EXPECT_EQ(managed_by_name(plain), "GitHub Launcher");
  // With both markers present, the parent's .quiver-version is reported ahead of the folder's
  // version.txt.
  fs::create_directory(plain.parent_path() / ".quiver-version");  // a folder counts as well
  EXPECT_EQ(managed_by_name(plain), "Quiver Launcher");
}

TEST(Journal, CompleteLinesOnly) {
  TempDir d;
  std::string j = d / "journal.txt";
  // CRLF is stripped and the blank line is dropped; the final line has no newline, so it counts as
  // cut off and is left out.
  write_file(j, "b a.dll\r\n\nn a.dll\nn b/c.so\nn cut-off/pa");
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(read_journal(j, lines, error)) << error;
  EXPECT_EQ(lines, (std::vector<std::string>{"b a.dll", "n a.dll", "n b/c.so"}));
  write_file(j, "");
  ASSERT_TRUE(read_journal(j, lines, error));
  EXPECT_TRUE(lines.empty());
  // Not read as empty: an absent or unreadable journal is no journal without steps.
  EXPECT_FALSE(read_journal(d / "absent", lines, error));
  // Both fail rather than yield an empty list; a folder's error reads exactly "a folder".
  EXPECT_FALSE(read_journal(d.path(), lines, error));
  EXPECT_EQ(error, "a folder");
}

namespace {

using Tree = std::map<std::string, std::string>;  // path -> content, files only

// Regular files only, keyed by slash-separated relative path, so empty folders do not affect a
// comparison.
Tree tree_of(const fs::path& root) {
  Tree t;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) t[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
  return t;
}

// Creates each file's parent folders first, so nested paths can be written in any order.
void make_tree(const fs::path& root, const Tree& t) {
  for (auto& [p, text] : t) {
    fs::create_directories((root / p).parent_path());
    write_file(str(root / p), text);
  }
}

}  // namespace

TEST(Journal, UndoOrderAndSkippedLines) {
  TempDir d;
  fs::path root = d.path();
  // After: b a.dll, n a.dll, b b.exe (b.exe moved aside, a.dll replaced).
  make_tree(root, {{"a.dll", "new a"}, {"update/backup/a.dll", "old a"}, {"update/backup/b.exe", "old b"},
                   {"keep.txt", "save"}, {"update/x", "work"}, {"c.txt", "new c"}});
  // a.dll ending as "old a" shows the lines are undone last first: "n a.dll" removes the new file
  // before "b a.dll" brings back the old one; "x", "nb" and "done" are ignored, and so are paths
  // that leave the root or lie under update/.
  EXPECT_TRUE(undo_in(root, {"b a.dll", "n a.dll", "b b.exe", "x", "nb", "done", "n ../keep.txt",
                             "n update/x", "n_c.txt"}));
  Tree t = tree_of(root);
  EXPECT_EQ(t["a.dll"], "old a");
  EXPECT_EQ(t["b.exe"], "old b");
  EXPECT_EQ(t["keep.txt"], "save");
  EXPECT_EQ(t["update/x"], "work");  // nothing under update/ is touched
  EXPECT_FALSE(t.count("c.txt"));      // the second character is not looked at
  EXPECT_FALSE(t.count("update/backup/a.dll"));
  // An empty journal has nothing to undo and succeeds.
  EXPECT_TRUE(undo_in(root, {}));
}

TEST(Journal, FailedRestoreKeepsTheWorkFolder) {
  TempDir d;
  fs::path root = d.path();
  // The old file's place is taken by a folder that is not empty: the rename back fails.
  make_tree(root, {{"update/backup/a.dll", "old a"}, {"a.dll/inner", "x"}});
  // The rename back fails, so undo_in reports false and the old copy stays in the backup folder.
  EXPECT_FALSE(undo_in(root, {"b a.dll"}));
  EXPECT_EQ(read_file(str(root / "update/backup/a.dll")), "old a");
}

// An install cut after every journal step, its roll-back cut after every step and then
// run again: the program folder always comes back as it was.
TEST(Journal, UndoCutAtEveryStepAndRunAgain) {
  // save/user.dat belongs to neither list of release files and must survive, and gone.txt exists
  // only before.
  const Tree before = {{"orbel", "old exe"}, {"lib/a.so", "old a"}, {"gone.txt", "dropped"},
                       {"save/user.dat", "mine"}, {"tessarine-manifest.txt", "old list"}};
  const Tree release = {{"orbel", "new exe"}, {"lib/a.so", "new a"}, {"lib/b.so", "new b"},
                        {"tessarine-manifest.txt", "new list"}};
  // The install's steps: per file, move the old one aside (when there is one), then move
  // the new one in; then move aside what only the old list named.
  struct Step {
    char letter;
    std::string path;
  };
  std::vector<Step> steps;
  // In map order this gives 8 steps: b and n for lib/a.so, orbel and the manifest, only n for
  // lib/b.so, then b gone.txt; so done runs from 0 to 8.
  for (auto& [p, text] : release) {
    if (before.count(p)) steps.push_back({'b', p});
    steps.push_back({'n', p});
  }
  steps.push_back({'b', "gone.txt"});

  for (size_t done = 0; done <= steps.size(); done++) {
    TempDir d;
    fs::path root = d.path();
    make_tree(root, before);
    make_tree(root / "update/staging/Tessarine", release);
    std::vector<std::string> lines;
    // Carries out exactly the first `done` renames and journals each one, as an install killed
    // right after that step would leave them.
    for (size_t i = 0; i < done; i++) {
      const Step& s = steps[i];
      fs::path backup = root / "update/backup" / s.path;
      if (s.letter == 'b') {
        fs::create_directories(backup.parent_path());
        fs::rename(root / s.path, backup);
      } else {
        fs::create_directories((root / s.path).parent_path());
        fs::rename(root / "update/staging/Tessarine" / s.path, root / s.path);
      }
      lines.push_back(std::string(1, s.letter) + " " + s.path);
    }
    for (size_t cut = 0; cut <= lines.size(); cut++) {
      TempDir copy;
      fs::copy(root, copy.path(), fs::copy_options::recursive);
      // Per the failure message, the three-argument call stops the roll-back after `cut` steps;
      // the two full runs that follow must still finish it, and the second must change nothing.
      EXPECT_TRUE(undo_in(copy.path(), lines, cut));
      EXPECT_TRUE(undo_in(copy.path(), lines));
      EXPECT_TRUE(undo_in(copy.path(), lines));  // and once more changes nothing
      // Staging leftovers stay under update/, so only the files outside it are compared with the
      // folder before the install.
      fs::remove_all(fs::path(copy.path()) / "update");
      EXPECT_EQ(tree_of(copy.path()), before) << done << " steps done, roll-back cut after " << cut;
    }
  }
}
