// The whole road: a launcher in a program folder checks a release server on 127.0.0.1,
// installs the signed release over its own folder, and restarts into the new copy,
// which clears the update folder away; and the same install killed at every step.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/support/child.h"
#include "tests/support/http_server.h"
#include "tests/support/wait.h"
#include "tests/update/release_fixture.h"

namespace fs = std::filesystem;
using nx::test::HttpServer;
using nx::test::make_tree;
using nx::test::manifest_of;
using nx::test::Member;
using nx::test::read_file;
using nx::test::sha256_of;
using nx::test::TempDir;
using nx::test::Tree;
using nx::test::tree_is;
using nx::test::tree_of;

namespace {

// A program folder with the test launcher of version 1.0.0 and a user's files, and a
// server offering the signed release 2.0.0.
class Road : public ::testing::Test {
 protected:
  TempDir d;
  fs::path prog = fs::path(d.path()) / "prog";
  HttpServer server;
  nx::test::Signer signer;
  const std::string driver = read_file(NX_UPDATE_DRIVER_PATH);
  Tree old_full, new_full, fresh;
  std::string list, out = d / "out";

  void SetUp() override {
    ASSERT_FALSE(driver.empty());
    // The game and the launcher are one program under two names: while the install has
    // one of them aside, the other starts the program.
    Tree old = {{"orbel", driver}, {"orbel-launcher", driver}, {"lib/a.so", "old a"}, {"gone.txt", "dropped"}};
    old["tessarine-manifest.txt"] = manifest_of(old, "1.0.0");
    Tree user = {{"data/save.dat", "mine"}, {"update.ini", "repo=o/r\npubkey=" + signer.public_hex() + "\n"}};
    old_full = old;
    old_full.insert(user.begin(), user.end());
    make_tree(d / "template", old_full);
    fs::permissions(d / "template/orbel-launcher", fs::perms::owner_all);
    fs::permissions(d / "template/orbel", fs::perms::owner_all);
    make_tree(d.path(), {{"outside/keep.txt", "outside"}});

    // The new release's launcher is the same program with a few bytes after it.
    fresh = {{"orbel", driver + "\nrelease 2.0.0\n"}, {"orbel-launcher", driver + "\nrelease 2.0.0\n"},
             {"lib/a.so", "new a"}, {"lib/b.so", "new b"}};
    list = manifest_of(fresh, "2.0.0");
    new_full = fresh;
    new_full.insert(user.begin(), user.end());
    new_full["tessarine-manifest.txt"] = list;
    std::vector<Member> members;
    for (auto& [p, text] : fresh)
      members.push_back({"Tessarine/" + p, text, p.rfind("orbel", 0) == 0 ? 0755u : 0644u});
    members.push_back({"Tessarine/tessarine-manifest.txt", list});
    fs::create_directories(d / "zip");
    std::string zip = nx::test::make_zip(d / "zip", members);
    const std::string name = "Tessarine-2.0.0-Linux-x64.zip";
    std::string releases = "[{\"tag_name\":\"v2.0.0\",\"html_url\":\"\",\"draft\":false,\"assets\":[" +
                           std::string("{\"name\":\"") + name + "\",\"browser_download_url\":\"" + server.base() +
                           "/dl/a.zip\",\"digest\":\"sha256:" + sha256_of(zip) + "\",\"size\":" +
                           std::to_string(zip.size()) + "},{\"name\":\"" + name +
                           ".sig\",\"browser_download_url\":\"" + server.base() + "/dl/a.zip.sig\",\"size\":129}]}]";
    server.on("/repos/o/r/releases", HttpServer::reply(200, releases));
    server.on("/dl/a.zip", HttpServer::reply(200, zip));
    server.on("/dl/a.zip.sig", HttpServer::reply(200, signer.sign(zip) + "\n"));
    fresh_program_folder();
  }

  // Linked, not copied: the install only renames, never writes into a file.
  void fresh_program_folder() {
    fs::remove_all(prog);
    fs::copy(d / "template", prog, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  }

  // Starts the launcher in the program folder; `install` asks it to check and install.
  nx::test::ChildResult start(bool install, std::vector<std::string> env = {}) {
    std::vector<std::string> all = {
        "TESSARINE_UPDATE_AS=1.0.0", "TESSARINE_UPDATE_API=" + server.base(), "-TESSARINE_UPDATE_REPO",
        "-TESSARINE_MANAGED", "-RETCOMM_HOME", "-VEDUZOZIDEZEVI", "NX_UPDATE_DRIVER_OUT=" + out,
        "NX_LOG=" + (d / "log.txt"), "NX_DATA_ROOT=" + (d / "data"), "ASAN_OPTIONS=verify_asan_link_order=0",
        install ? "TESSARINE_UPDATE_TEST=apply" : "-TESSARINE_UPDATE_TEST"};
    all.insert(all.end(), env.begin(), env.end());  // the caller's changes win
    fs::path program = prog / "orbel-launcher";
    if (!fs::exists(program)) program = prog / "orbel";
    return nx::test::run_child(program.string(), {}, all);
  }
  std::string log() { return read_file(d / "log.txt.prev") + read_file(d / "log.txt"); }
  // The line the restarted copy leaves, once it has.
  std::string restarted_line() {
    EXPECT_TRUE(nx::test::wait_until([&] { return read_file(out).find('\n') != std::string::npos; })) << log();
    return read_file(out);
  }
};

}  // namespace

TEST_F(Road, InstallsAndRestartsIntoTheNewCopy) {
  auto r = start(true);
  // The installing copy ends with code 0 after starting the new one; it reports nothing.
  EXPECT_EQ(r.code, 0) << r.err << log();
  // The new copy runs from the program folder, not from the backups, was given
  // "--config", no longer claims the version the test gave the first copy, checked
  // (but did not install again) and removed the update folder at its start.
  EXPECT_EQ(restarted_line(), "exe=" + (prog / "orbel-launcher").string() +
                                  " config=1 version=0.6.0 state=5 update=0 message=version 2.0.0 is available\n")
      << log();
  EXPECT_EQ(tree_of(prog, true), new_full);
  EXPECT_EQ(tree_of(fs::path(d.path()) / "outside"), (Tree{{"keep.txt", "outside"}}));
}

// Killed before and after each of its renames and fsyncs, the install leaves a folder
// that the next start turns into the old or the new release; the longest cut-off
// install's recovery, killed at each of its renames, still gets there at the start after.
TEST_F(Road, KilledAtEveryStepTheNextStartHasOneReleaseOrTheOther) {
  const std::string preload = std::string("LD_PRELOAD=") + NX_KILL_PRELOAD_PATH;
  // A kill keeps the page cache, so no start here needs its syncs to reach the disk: they
  // are counted and killed at all the same.
  const std::string no_disk = "NX_SYNC_SKIP=1";
  auto whole = [&](const std::string& what) {
    fs::remove(out);
    const bool journal = fs::exists(prog / "update/journal.txt");
    auto next = start(false, {preload, no_disk});
    EXPECT_EQ(next.code, 0) << what << next.err;
    const bool is_new = tree_is(prog, new_full);
    EXPECT_TRUE(is_new || tree_is(prog, old_full)) << what << "\n" << log();
    // Before its journal an install changed nothing: what it downloaded the next one removes.
    if (journal && fs::exists(prog / "update")) ADD_FAILURE() << what << ": the update folder stayed";
    return is_new;
  };
  bool reached_new = false, finished = false;
  size_t longest = 0;
  int kills = 0;
  std::string longest_kill, done_kill;
  for (int n = 1; !finished && n < 400; n++) {
    for (const char* when : {"before", "after"}) {
      std::string what = "install killed " + std::string(when) + " call " + std::to_string(n);
      SCOPED_TRACE(what);
      fresh_program_folder();
      fs::remove(out);
      auto r = start(true, {preload, no_disk, "NX_KILL_AT=" + std::to_string(n), std::string("NX_KILL_WHEN=") + when});
      if (r.code == 0) {  // past the last call: installed and restarted
        restarted_line();
        finished = true;
        break;
      }
      ASSERT_EQ(r.code, 128 + 9) << r.err << log();
      kills++;
      std::string journal = read_file(prog / "update/journal.txt");
      if (journal.find("done") == std::string::npos && journal.size() > longest) {
        longest = journal.size();
        longest_kill = std::to_string(n) + " " + when;
      }
      if (journal.find("done") != std::string::npos && done_kill.empty())
        done_kill = std::to_string(n) + " " + when;
      reached_new = whole(what) || reached_new;
    }
  }
  EXPECT_TRUE(finished);
  RecordProperty("install_kill_points", kills);
  EXPECT_TRUE(reached_new);  // some kills came after "done"
  ASSERT_GT(longest, 0u);

  // The start after a finished install, killed at each step of its clean-up: a later
  // start finishes the removal.
  ASSERT_FALSE(done_kill.empty());
  auto kill_at = [&](const std::string& point) {
    std::string at = point.substr(0, point.find(' ')), when = point.substr(point.find(' ') + 1);
    auto r = start(true, {preload, no_disk, "NX_KILL_AT=" + at, "NX_KILL_WHEN=" + when});
    ASSERT_EQ(r.code, 128 + 9) << r.err;
  };
  // The program folder an install killed at `point` leaves: made once, then copied in
  // before each start that begins there (a kill leaves the same files every time, and
  // the loop above checked that folder already). Copied, not linked: the starts after
  // write into the journal.
  const auto copy_all = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  auto left_by = [&](const std::string& point) {
    const fs::path kept = fs::path(d.path()) / ("killed " + point);
    if (!fs::exists(kept)) {
      fresh_program_folder();
      kill_at(point);
      fs::copy(prog, kept, copy_all);
    }
    fs::remove_all(prog);
    fs::copy(kept, prog, copy_all);
  };
  int cleanup_kills = 0;
  for (int m = 1; m < 200; m++) {
    bool cleaned = false;
    for (const char* cwhen : {"before", "after"}) {
      std::string what = "clean-up killed " + std::string(cwhen) + " remove " + std::to_string(m);
      SCOPED_TRACE(what);
      left_by(done_kill);
      fs::remove(out);
      auto cut = start(false, {preload, no_disk, "NX_KILL_CALLS=remove", "NX_KILL_AT=" + std::to_string(m),
                               std::string("NX_KILL_WHEN=") + cwhen});
      if (cut.code == 0) {
        cleaned = true;
        EXPECT_FALSE(fs::exists(prog / "update"));
        EXPECT_EQ(tree_of(prog), new_full);
        break;
      }
      ASSERT_EQ(cut.code, 128 + 9) << cut.err;
      cleanup_kills++;
      EXPECT_TRUE(whole(what)) << "the new version was finished";
      EXPECT_FALSE(fs::exists(prog / "update")) << what;
    }
    if (cleaned) break;
  }
  RecordProperty("cleanup_kill_points", cleanup_kills);
  EXPECT_GT(cleanup_kills, 0);

  // The recovery of the longest cut-off install, killed at each of its renames, fsyncs
  // and removes; and the recovery of that recovery killed at the same step again.
  int recovery_kills = 0;
  for (int m = 1; m < 200; m++) {
    bool recovered = false;
    for (const char* rwhen : {"before", "after"}) {
      std::string what = "recovery killed " + std::string(rwhen) + " call " + std::to_string(m);
      SCOPED_TRACE(what);
      left_by(longest_kill);
      fs::remove(out);
      const std::vector<std::string> kill = {preload, no_disk, "NX_KILL_AT=" + std::to_string(m),
                                             std::string("NX_KILL_WHEN=") + rwhen};
      auto cut = start(false, kill);
      if (cut.code == 0) {
        recovered = true;
        EXPECT_EQ(tree_of(prog), old_full);
        EXPECT_FALSE(fs::exists(prog / "update"));
        break;
      }
      ASSERT_EQ(cut.code, 128 + 9) << cut.err;
      recovery_kills++;
      auto again = start(false, kill);
      ASSERT_TRUE(again.code == 0 || again.code == 128 + 9) << again.err;
      EXPECT_FALSE(whole(what + ", and its recovery too"));
    }
    if (recovered) break;
  }
  RecordProperty("recovery_kill_points", recovery_kills);
  EXPECT_GT(recovery_kills, 0);
}

// Every file the install puts in place reached the disk before its rename, in the
// record of calls the preload keeps.
TEST_F(Road, EveryNewFileIsSyncedBeforeItsRename) {
  const std::string calls = d / "calls";
  auto r = start(true, {std::string("LD_PRELOAD=") + NX_KILL_PRELOAD_PATH, "NX_CALL_LOG=" + calls});
  ASSERT_EQ(r.code, 0) << r.err << log();
  restarted_line();
  std::set<std::string> synced;
  int staged = 0;
  std::istringstream in(read_file(calls));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("fsync ", 0) == 0) synced.insert(line.substr(6));
    if (line.rfind("rename ", 0) != 0) continue;
    std::string from = line.substr(7, line.find(' ', 7) - 7);
    if (from.find("/update/staging/") == std::string::npos) continue;
    staged++;
    EXPECT_TRUE(synced.count(from)) << from << " was renamed before it was synced";
  }
  EXPECT_EQ(staged, int(fresh.size()) + 1);  // and the file list
  EXPECT_EQ(tree_of(prog), new_full);
}

// Renames that fail: an install whose last steps fail is rolled back and says so; one
// whose roll-back fails too keeps the update folder, says what was not put back, blocks
// further installs while its journal stays, and the next start with working renames puts
// the previous version back.
TEST_F(Road, FailedRenamesKeepWhatCannotBePutBack) {
  const std::string preload = std::string("LD_PRELOAD=") + NX_KILL_PRELOAD_PATH;
  const std::string state8 = "state=8 update=";
  auto line = [&](const nx::test::ChildResult& r) {
    EXPECT_EQ(r.code, 0) << r.err << log();
    std::string l = read_file(out);
    fs::remove(out);
    return l.substr(std::min(l.size(), l.find("state=")));
  };
  // A full disk while a new file goes in: everything goes back.
  EXPECT_EQ(line(start(true, {preload, "NX_FAIL_RENAME=staging/Tessarine/lib/b.so", "NX_FAIL_ERRNO=28"})),
            state8 + "0 message=couldn't put lib/b.so in place: the disk is full; the previous version was put back\n");
  EXPECT_EQ(tree_of(prog, true), old_full);

  // The roll-back fails as well.
  EXPECT_EQ(line(start(true, {preload, "NX_FAIL_RENAME=staging/Tessarine/lib/b.so|update/backup/"})),
            state8 + "1 message=couldn't put lib/b.so in place: Input/output error; couldn't put back lib/a.so: "
                     "the previous version's files stay in " + (prog / "update/backup").string() +
                     " and the next start tries again\n");
  ASSERT_TRUE(fs::exists(prog / "update/journal.txt"));
  EXPECT_EQ(read_file(prog / "update/backup/lib/a.so"), "old a");
  // The next start still cannot put it back: it offers no install and removes nothing.
  EXPECT_EQ(line(start(true, {preload, "NX_FAIL_RENAME=update/backup/"})),
            state8 + "1 message=an earlier update could not be undone; its files stay in the update folder "
                     "and the next start tries again to put them back\n");
  EXPECT_EQ(read_file(prog / "update/backup/lib/a.so"), "old a");
  EXPECT_NE(log().find("an update was cut off and couldn't be undone: couldn't put back lib/a.so"),
            std::string::npos);
  // With working renames the start after puts the previous version back.
  EXPECT_EQ(line(start(false)), "state=2 update=0 message=\n");
  EXPECT_EQ(tree_of(prog, true), old_full);
}

// What a start with a check leaves, for each answer of the release service.
TEST_F(Road, CheckOutcomes) {
  auto release = [&](const std::string& extra) {
    return "[{\"tag_name\":\"v9.0.0\",\"assets\":[{\"name\":\"T-Linux-x64.zip\",\"size\":5," +
           std::string("\"browser_download_url\":\"https://github.com/o/r/a.zip\",\"digest\":\"sha256:") +
           std::string(64, 'a') + "\"}" + extra + "]}]";
  };
  const std::string sig = ",{\"name\":\"T-Linux-x64.zip.sig\",\"browser_download_url\":\"https://github.com/s\"}";
  struct {
    int status;
    std::string body;
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {200, "[]", {}, "state=4 update=0 message=this is the newest version"},
      {200, "{}", {}, "state=8 update=0 message=the answer wasn't GitHub's list of releases"},
      {404, "gone", {}, "state=8 update=0 message=couldn't check for updates: the server answered 404"},
      {200, release(""), {}, "state=4 update=0 message=a newer release has no checksum or signature, so it isn't offered"},
      {200, release(sig), {}, "state=5 update=0 message=version 9.0.0 is available"},
      {200, "[]", {"TESSARINE_MANAGED=1"}, "state=1 update=0 message=1 installed this copy and keeps it up to date"},
  };
  for (auto& c : cases) {
    server.on("/repos/o/r/releases", HttpServer::reply(c.status, c.body));
    fs::remove(out);
    c.env.push_back("TESSARINE_UPDATE_TEST=check");
    auto r = start(false, c.env);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string line = read_file(out);
    EXPECT_EQ(line.substr(line.find("state=")), c.want + "\n") << c.body;
  }
}
