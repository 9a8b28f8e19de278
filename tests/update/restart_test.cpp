// The whole road: a launcher in a program folder checks a release server on 127.0.0.1,
// installs the signed release over its own folder, and restarts into the new copy,
// which clears the update folder away.
#include <gtest/gtest.h>

#include <filesystem>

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
using nx::test::tree_of;

TEST(UpdateRestart, InstallsAndRestartsIntoTheNewCopy) {
  TempDir d;
  fs::path prog = fs::path(d.path()) / "prog";
  HttpServer server;
  nx::test::Signer signer;
  const std::string driver = read_file(NX_UPDATE_DRIVER_PATH);
  ASSERT_FALSE(driver.empty());

  Tree old = {{"orbel-launcher", driver}, {"lib/a.so", "old a"}, {"gone.txt", "dropped"}};
  old["tessarine-manifest.txt"] = manifest_of(old, "1.0.0");
  Tree user = {{"data/save.dat", "mine"}, {"update.ini", "repo=o/r\npubkey=" + signer.public_hex() + "\n"}};
  make_tree(prog, old);
  make_tree(prog, user);
  fs::permissions(prog / "orbel-launcher", fs::perms::owner_all);
  make_tree(d.path(), {{"outside/keep.txt", "outside"}});

  // The new release's launcher is the same program with a few bytes after it.
  Tree fresh = {{"orbel-launcher", driver + "\nrelease 2.0.0\n"}, {"lib/a.so", "new a"}, {"lib/b.so", "new b"}};
  std::string list = manifest_of(fresh, "2.0.0");
  std::vector<Member> members;
  for (auto& [p, text] : fresh) members.push_back({"Tessarine/" + p, text, p == "orbel-launcher" ? 0755u : 0644u});
  members.push_back({"Tessarine/tessarine-manifest.txt", list});
  fs::create_directories(d / "zip");
  std::string zip = nx::test::make_zip(d / "zip", members);
  const std::string name = "Tessarine-2.0.0-Linux-x64.zip";
  std::string releases = "[{\"tag_name\":\"v2.0.0\",\"html_url\":\"\",\"draft\":false,\"assets\":[" +
                         std::string("{\"name\":\"") + name + "\",\"browser_download_url\":\"" + server.base() +
                         "/dl/a.zip\",\"digest\":\"sha256:" + sha256_of(zip) + "\",\"size\":" +
                         std::to_string(zip.size()) + "},{\"name\":\"" + name + ".sig\",\"browser_download_url\":\"" +
                         server.base() + "/dl/a.zip.sig\",\"size\":129}]}]";
  server.on("/repos/o/r/releases", HttpServer::reply(200, releases));
  server.on("/dl/a.zip", HttpServer::reply(200, zip));
  server.on("/dl/a.zip.sig", HttpServer::reply(200, signer.sign(zip) + "\n"));

  std::string out = d / "out", log = d / "log.txt";
  auto r = nx::test::run_child(
      (prog / "orbel-launcher").string(), {},
      {"TESSARINE_UPDATE_TEST=apply", "TESSARINE_UPDATE_AS=1.0.0", "TESSARINE_UPDATE_API=" + server.base(),
       "-TESSARINE_UPDATE_REPO", "-TESSARINE_MANAGED", "-RETCOMM_HOME", "-VEDUZOZIDEZEVI",
       "NX_UPDATE_DRIVER_OUT=" + out, "NX_LOG=" + log, "NX_DATA_ROOT=" + (d / "data")});
  // The installing copy ends with code 0 after starting the new one; it reports nothing.
  EXPECT_EQ(r.code, 0) << r.err << read_file(log);
  ASSERT_TRUE(nx::test::wait_until([&] { return read_file(out).find('\n') != std::string::npos; }))
      << read_file(log + ".prev") << read_file(log);
  // The new copy runs from the program folder, not from the backups, was given
  // "--config", no longer claims the version the test gave the first copy, checked
  // (but did not install again) and removed the update folder at its start.
  EXPECT_EQ(read_file(out), "exe=" + (prog / "orbel-launcher").string() +
                                " config=1 version=0.6.0 state=5 update=0 message=version 2.0.0 is available\n")
      << read_file(log + ".prev") << read_file(log);
  Tree want = fresh;
  want.insert(user.begin(), user.end());
  want["tessarine-manifest.txt"] = list;
  EXPECT_EQ(tree_of(prog, true), want);
  EXPECT_EQ(tree_of(fs::path(d.path()) / "outside"), (Tree{{"keep.txt", "outside"}}));
}
