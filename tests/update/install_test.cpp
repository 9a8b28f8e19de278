// Installs from a release server on 127.0.0.1: a signed release goes in, and every
// refused one leaves the program folder as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "launcher/update/update_install.h"
#include "launcher/update/updates.h"
#include "platform/os/spawn.h"
#include "tests/support/child.h"
#include "tests/support/http_server.h"
#include "tests/support/wait.h"
#include "tests/update/release_fixture.h"

namespace fs = std::filesystem;
using namespace nx::launcher;
using nx::test::HttpServer;
using nx::test::make_tree;
using nx::test::manifest_of;
using nx::test::Member;
using nx::test::read_file;
using nx::test::sha256_of;
using nx::test::TempDir;
using nx::test::Tree;
using nx::test::tree_of;
using nx::test::write_file;

namespace {

const Tree kOld = {{"orbel-launcher", "old launcher"}, {"lib/a.so", "old a"}, {"Foo.dll", "old foo"},
                   {"gone.txt", "dropped"}};
const Tree kUser = {{"data/save.dat", "mine"}, {"mods/m/x.txt", "a mod"}, {"settings.ini", "s"}};
const Tree kNew = {{"orbel-launcher", "new launcher"}, {"lib/a.so", "new a"}, {"lib/b.so", "new b"},
                   {"foo.dll", "new foo"}};
const char* kName = "Tessarine-2.0.0-Linux-x64.zip";

// What one install is offered; each refusal case changes one thing.
struct Offer {
  std::vector<Member> members;
  std::string list;
  std::string zip, sha, sig;
  std::string name = kName;
  std::uint64_t size = 0;
  HttpServer::Handler download;  // null: the zip as it is
  HttpLimits limits;
};

// The updater's state is the program's: tests that move it put it back, so a test run
// after them in the same process starts from idle.
void reset_updater() {
  set(St::idle, "");
  std::lock_guard lock(update::g.mu);
  update::g.release = {};
  update::g.phase.clear();
}

class UpdateWorker : public ::testing::Test {
 protected:
  void TearDown() override { reset_updater(); }
};

class Install : public ::testing::Test {
 public:
  TempDir d;
  fs::path prog = fs::path(d.path()) / "prog";
  std::string outside = d / "outside";
  HttpServer server;
  nx::test::Signer signer;
  std::string key = signer.public_hex();

  void SetUp() override {
    Tree old = kOld;
    old["tessarine-manifest.txt"] = manifest_of(kOld, "1.0.0");
    make_tree(prog, old);
    make_tree(prog, kUser);
    fs::create_directories(outside);
    setenv("TESSARINE_UPDATE_API", server.base().c_str(), 1);
    set(St::available, "");
  }
  void TearDown() override {
    unsetenv("TESSARINE_UPDATE_API");
    reset_updater();
  }

  static std::vector<Member> members_of(const Tree& files, const std::string& list) {
    std::vector<Member> m;
    for (auto& [p, text] : files) m.push_back({"Tessarine/" + p, text, p == "orbel-launcher" ? 0755u : 0644u});
    m.push_back({"Tessarine/tessarine-manifest.txt", list});
    return m;
  }
  Offer offer(const Tree& files = kNew, const std::string& version = "2.0.0") {
    Offer o;
    o.list = manifest_of(files, version);
    o.members = members_of(files, o.list);
    return o;
  }
  // Zips, digests and signs what is not set yet, serves it and offers it as 2.0.0.
  void serve(Offer& o) {
    if (o.zip.empty()) o.zip = nx::test::make_zip(d / "zip", o.members);
    if (o.sha.empty()) o.sha = sha256_of(o.zip);
    if (o.sig.empty()) o.sig = signer.sign(o.zip) + "\n";
    if (!o.size) o.size = o.zip.size();
    server.on("/dl/a.zip", o.download ? o.download : HttpServer::reply(200, o.zip));
    server.on("/dl/a.zip.sig", HttpServer::reply(200, o.sig));
    std::lock_guard lock(update::g.mu);
    update::g.release = {};
    std::snprintf(update::g.release.version, sizeof update::g.release.version, "2.0.0");
    std::snprintf(update::g.release.asset_name, sizeof update::g.release.asset_name, "%s", o.name.c_str());
    std::snprintf(update::g.release.asset_url, sizeof update::g.release.asset_url, "%s/dl/a.zip", server.base().c_str());
    std::snprintf(update::g.release.sig_url, sizeof update::g.release.sig_url, "%s/dl/a.zip.sig", server.base().c_str());
    std::snprintf(update::g.release.sha256_hex, sizeof update::g.release.sha256_hex, "%s", o.sha.c_str());
    update::g.release.size = o.size;
  }
  std::string message() {
    std::lock_guard lock(update::g.mu);
    return update::g.message;
  }
};

HttpLimits quick() {
  HttpLimits l;
  l.low_speed_bytes = 100;
  l.low_speed_seconds = 1;
  return l;
}

}  // namespace

TEST_F(Install, SignedReleaseGoesInAndTheNextStartClearsUp) {
  fs::create_directories(d / "zip");
  Offer o = offer();
  o.members[3].mode = 04755;  // orbel-launcher: as root bsdtar would restore setuid without its switches
  serve(o);
  for (char& c : update::g.release.sha256_hex) c = char(std::toupper(c));  // announced in upper case
  ASSERT_TRUE(apply_in(prog, key)) << message();
  release_install_lock();
  EXPECT_EQ(update::g.st, St::restarting);
  EXPECT_EQ(message(), "installed 2.0.0: restarting");
  Tree want = kNew;
  want.insert(kUser.begin(), kUser.end());
  want["tessarine-manifest.txt"] = o.list;
  // On this case-sensitive disk the previous Foo.dll is another file than the new
  // foo.dll: it goes with the previous version.
  EXPECT_EQ(tree_of(prog), want);
  struct stat st;
  ASSERT_EQ(stat((prog / "orbel-launcher").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(st.st_mode & S_ISUID);
  for (const char* p : {"orbel-launcher", "lib/a.so", "Foo.dll", "gone.txt", "tessarine-manifest.txt"})
    EXPECT_TRUE(fs::exists(prog / "update/backup" / p)) << p;
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(read_journal(prog / "update/journal.txt", lines, error)) << error;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "done");
  EXPECT_EQ(lines.front(), "n foo.dll");
  recover_in(prog);
  EXPECT_FALSE(fs::exists(prog / "update"));
  EXPECT_EQ(tree_of(prog), want);
}

TEST_F(Install, RefusedReleasesLeaveTheProgramFolderAsItWas) {
  const Tree before = tree_of(prog);
  struct Case {
    const char* what;
    std::function<void(Install&, Offer&)> change;
    std::string message;
  };
  const std::string list_wrong = "the release's file list is missing or wrong: ";
  const std::string name = kName;
  std::vector<Case> cases = {
      {"signature by another key",
       [](Install& t, Offer& o) {
         nx::test::Signer other;
         o.zip = nx::test::make_zip(t.d / "zip", o.members);
         o.sig = other.sign(o.zip);
       },
       "the release's signature doesn't check out: nothing was changed"},
      {"signature with a blank after it",
       [](Install& t, Offer& o) {
         o.zip = nx::test::make_zip(t.d / "zip", o.members);
         o.sig = t.signer.sign(o.zip) + " \n";
       },
       "the release's signature doesn't check out: nothing was changed"},
      {"wrong digest", [](Install&, Offer& o) { o.sha = sha256_of("another file"); },
       "the download doesn't match its checksum: nothing was changed"},
      {"truncated download",
       [](Install& t, Offer& o) {
         o.zip = nx::test::make_zip(t.d / "zip", o.members);
         std::string zip = o.zip;
         o.download = [zip](HttpServer::Conn& c) {
           c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size()) + "\r\n\r\n" +
                  zip.substr(0, zip.size() / 2));
         };
       },
       "download: the download was cut off"},
      {"oversized answer",
       [](Install& t, Offer& o) {
         o.zip = nx::test::make_zip(t.d / "zip", o.members);
         o.download = HttpServer::reply(200, o.zip + std::string(4096, 'x'));
       },
       "download: the download is larger than announced"},
      {"stalled answer",
       [](Install&, Offer& o) {
         o.limits = quick();
         o.download = [](HttpServer::Conn& c) {
           if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nPK")) c.hold();
         };
       },
       "download: the download was cut off"},
      {"truncated zip",
       [](Install& t, Offer& o) {
         std::string zip = nx::test::make_zip(t.d / "zip", o.members);
         o.zip = zip.substr(0, zip.size() / 2);
       },
       "couldn't unpack " + name},
      {"member climbing out with ../",
       [](Install& t, Offer& o) { o.members.push_back({"Tessarine/../../../outside/evil.txt", "x"}); },
       "couldn't unpack " + name},
      {"absolute member",
       [](Install& t, Offer& o) { o.members[3].name = t.outside + "/Tessarine/orbel-launcher"; },
       "a file in the release doesn't match its list: orbel-launcher"},
      {"listed file that is a link",
       [](Install& t, Offer& o) {
         write_file(t.d / "target", "new a");
         o.members[1] = {"Tessarine/lib/a.so", t.d / "target", 0777, true};
       },
       "a file in the release doesn't match its list: lib/a.so"},
      {"folder that is a link",
       [](Install& t, Offer& o) {
         o.members.insert(o.members.begin(), {"Tessarine/lib", t.outside, 0777, true});
       },
       ""},
      {"unsafe path in the list",
       [](Install&, Offer& o) {
         o.list += "f " + sha256_of("x") + " 1 ../escape.txt\n";
         o.members.back().text = o.list;
       },
       list_wrong + "line 7 names an unsafe path"},
      {"no top folder",
       [](Install&, Offer& o) {
         for (Member& m : o.members) m.name = m.name.substr(std::string("Tessarine/").size());
       },
       list_wrong},
      {"old release re-tagged as new",
       [](Install& t, Offer& o) { o = t.offer(kNew, "1.0.0"); }, list_wrong + "it is for version 1.0.0"},
      {"file one byte short", [](Install&, Offer& o) { o.members[1].text = "new "; },
       "a file in the release doesn't match its list: lib/a.so"},
      {"asset name with a folder", [](Install&, Offer& o) { o.name = "/abs/x-Linux-x64.zip"; },
       "the release's file has an unusable name: /abs/x-Linux-x64.zip"},
      {"asset name climbing out", [](Install&, Offer& o) { o.name = "..-Linux-x64.zip/../x-Linux-x64.zip"; },
       "the release's file has an unusable name: ..-Linux-x64.zip/../x-Linux-x64.zip"},
      {"folder where a new file goes: the first files go back",
       [](Install& t, Offer&) { make_tree(t.prog, {{"lib/b.so/inside.txt", "a user's file"}}); },
       "couldn't move lib/b.so aside: a folder stands there; the previous version was put back"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(d / "zip");
    fs::create_directories(d / "zip");
    Offer o = offer();
    c.change(*this, o);
    Tree expected = tree_of(prog);  // the case may add a user's file
    serve(o);
    set(St::available, "");
    EXPECT_FALSE(apply_in(prog, key, o.limits));
    EXPECT_EQ(update::g.st, St::error);
    if (c.message.empty())
      EXPECT_TRUE(message() == "couldn't unpack " + name || message().rfind("a file in the release", 0) == 0)
          << message();
    else if (c.message == list_wrong)
      EXPECT_EQ(message().rfind(list_wrong, 0), 0u) << message();
    else
      EXPECT_EQ(message(), c.message);
    EXPECT_EQ(tree_of(prog, true), expected);
    EXPECT_TRUE(fs::is_empty(outside)) << tree_of(outside).begin()->first;
    fs::remove_all(prog / "lib/b.so");
    fs::remove_all(outside);
    fs::create_directories(outside);
    EXPECT_EQ(tree_of(prog, true), before);
  }
}

TEST_F(Install, AddressesAndLocks) {
  Offer o = offer();
  fs::create_directories(d / "zip");
  serve(o);
  // Another install holds the folder: its work folder stays as it is.
  make_tree(prog, {{"update/journal.txt", "b x\n"}});
  int other = nx::plat::lock_folder(prog.string());
  ASSERT_GE(other, 0);
  EXPECT_FALSE(apply_in(prog, key));
  EXPECT_EQ(message(), "another copy of Tessarine is installing an update");
  recover_in(prog);  // a live install's journal is not rolled back
  EXPECT_EQ(read_file(prog / "update/journal.txt"), "b x\n");
  nx::plat::unlock_folder(other);
  fs::remove_all(prog / "update");

  // With the public API, a loopback download is not the release's.
  unsetenv("TESSARINE_UPDATE_API");
  EXPECT_FALSE(apply_in(prog, key));
  EXPECT_EQ(message(), "the release's file isn't on GitHub: " + server.base() + "/dl/a.zip");
  EXPECT_FALSE(fs::exists(prog / "update"));
  struct {
    const char* url;
    bool want;
  } cases[] = {
      {"https://github.com/o/r/releases/download/v1/a.zip", true},
      {"https://objects.githubusercontent.com/x", true},
      {"https://release-assets.githubusercontent.com/x", true},
      {"https://api.github.com/repos/o/r", true},
      {"http://github.com/o/r", false},
      {"https://github.com.example.invalid/x", false},
      {"https://github.com", false},
      {"https://gist.github.com/x", false},
      {"http://127.0.0.1:80/x", false},
  };
  for (auto& c : cases) EXPECT_EQ(allowed_url(c.url), c.want) << c.url;
  setenv("TESSARINE_UPDATE_API", server.base().c_str(), 1);
  EXPECT_TRUE(allowed_url("http://127.0.0.1:80/x"));
  EXPECT_FALSE(allowed_url("https://github.com/o/r"));
}

TEST(InstallFiles, DigestTextAndMovesAside) {
  TempDir d;
  fs::path root = d.path();
  char hex[65];
  write_file(d / "abc", "abc");
  ASSERT_TRUE(sha256_hex(d / "abc", hex));
  EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(sha256_hex(d / "missing", hex));
  EXPECT_FALSE(sha256_hex(root, hex));
  std::string text;
  write_file(d / "crlf", "a\r\nb\n");
  ASSERT_TRUE(read_text(d / "crlf", 100, text));
  EXPECT_EQ(text, "a\r\nb\n");
  EXPECT_FALSE(read_text(d / "missing", 100, text));
  EXPECT_FALSE(read_text(d / "crlf", 4, text));  // over the limit
  EXPECT_EQ(reason(ENOSPC), "the disk is full");
  EXPECT_EQ(reason(EIO), "Input/output error");

  make_tree(root, {{"a.txt", "a"}, {"sub/b.txt", "b"}, {"dir/keep.txt", "k"}, {"file", "f"}});
  fs::create_directories(root / "update");
  Journal j;
  j.folder = root;
  ASSERT_TRUE(journal_open(j));
  EXPECT_TRUE(move_aside(j, "absent.txt"));
  EXPECT_TRUE(move_aside(j, "sub/b.txt"));
  EXPECT_FALSE(move_aside(j, "dir"));         // a folder is never moved
  EXPECT_FALSE(move_aside(j, "file/inner"));  // not "does not exist": a file stands in the way
  EXPECT_TRUE(journal_step(j, 'n', "a.txt"));
  EXPECT_TRUE(journal_done(j));
  EXPECT_EQ(read_file(root / "update/journal.txt"), "b sub/b.txt\nn a.txt\ndone\n");
  EXPECT_EQ(j.lines, (std::vector<std::string>{"b sub/b.txt", "n a.txt"}));
  EXPECT_EQ(read_file(root / "update/backup/sub/b.txt"), "b");
  EXPECT_FALSE(fs::exists(root / "sub/b.txt"));
  EXPECT_TRUE(fs::exists(root / "dir/keep.txt"));
}

TEST_F(UpdateWorker, FailedRestartIsShown) {
  TempDir d;
  {
    std::lock_guard lock(update::g.mu);
    std::snprintf(update::g.release.version, sizeof update::g.release.version, "2.0.0");
  }
  restart(d.path());  // no launcher there
  EXPECT_EQ(update::g.st, St::error);
  std::lock_guard lock(update::g.mu);
  EXPECT_EQ(update::g.message, "installed 2.0.0, but the new launcher didn't start: start Tessarine again");
}

TEST(UpdateRecovery, FinishedCutOffAndNoJournal) {
  TempDir d;
  fs::path root = d.path();
  make_tree(root, {{"a.dll", "new a"}, {"update/journal.txt", "done\n"}, {"update/backup/a.dll", "old a"}});
  recover_in(root);
  EXPECT_EQ(tree_of(root, true), (Tree{{"a.dll", "new a"}}));
  make_tree(root, {{"b.dll", "new b"}, {"update/journal.txt", "b a.dll\nn a.dll\nn b.dll\nb c/d"},
                   {"update/backup/a.dll", "old a"}});
  recover_in(root);  // the last line was cut off while being written: its step never ran
  EXPECT_EQ(tree_of(root, true), (Tree{{"a.dll", "old a"}}));
  make_tree(root, {{"update/staging/x", "a download that was cut off"}});
  recover_in(root);
  EXPECT_TRUE(fs::exists(root / "update/staging/x"));
}

TEST_F(UpdateWorker, OneCheckAtATime) {
  HttpServer server;
  std::atomic<bool> answer{false};
  std::atomic<int> asked{0};
  server.on("/repos/o/r/releases", [&](HttpServer::Conn& c) {
    asked++;
    nx::test::wait_until([&] { return answer.load(); });
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]");
  });
  setenv("TESSARINE_UPDATE_API", server.base().c_str(), 1);
  setenv("TESSARINE_UPDATE_REPO", "o/r", 1);
  set(St::idle, "");
  start(false);
  EXPECT_TRUE(updates_busy());
  start(false);  // refused at once, while the first check waits for its answer
  answer = true;
  ASSERT_NE(update::g.thread, nullptr);
  nx::plat::join_thread(update::g.thread);
  update::g.thread = nullptr;
  EXPECT_EQ(asked.load(), 1);
  EXPECT_FALSE(updates_busy());
  unsetenv("TESSARINE_UPDATE_REPO");
  unsetenv("TESSARINE_UPDATE_API");
}

// A journal that is there but cannot be read as one is no journal without steps: the
// start logs it and leaves the update folder, and no install starts over it.
TEST_F(Install, OddJournalsAreLeftAndBlockInstalls) {
  Offer o = offer();
  fs::create_directories(d / "zip");
  serve(o);
  const fs::path work = prog / "update", journal = work / "journal.txt";
  struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"folder", [&] { fs::create_directories(journal / "x"); }},
      {"pipe", [&] { ASSERT_EQ(mkfifo(journal.c_str(), 0644), 0); }},
      {"link to the zero device", [&] { fs::create_symlink("/dev/zero", journal); }},
      {"huge", [&] {
         write_file(journal.string(), "b lib/a.so\n");
         fs::resize_file(journal, kMaxJournal + 1);
       }},
      {"readable, with a step that cannot be undone here", [&] {
         write_file(journal.string(), "b lib/a.so\n");
         fs::remove(prog / "lib/a.so");
         make_tree(prog, {{"lib/a.so/in-the-way.txt", "a folder where the backup goes"}});
       }},
  };
  // The files with the update folder, each as its digest and size: the huge journal is
  // 64 MiB, read whole into memory three times a case otherwise.
  auto digests = [&] {
    Tree t;
    nx::test::walk_tree(prog, true, [&](const std::string& rel, const fs::path& path, bool link) {
      t[rel] = link ? nx::test::link_entry(path) : nx::test::file_digest(path);
      return true;
    });
    return t;
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_tree(work, {{"backup/lib/a.so", "the only copy"}});
    c.make();
    const Tree before = digests();
    recover_in(prog);
    EXPECT_EQ(digests(), before);
    EXPECT_TRUE(fs::exists(fs::symlink_status(journal)));
    set(St::available, "");
    EXPECT_FALSE(apply_in(prog, key));
    EXPECT_EQ(message(), kEarlierUpdate);
    EXPECT_EQ(digests(), before);
    fs::remove_all(work);
    fs::remove_all(prog / "lib/a.so");
    write_file((prog / "lib/a.so").string(), "old a");
  }
}
