// The updater's GET against a server on 127.0.0.1, and the loopback rule of its address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include "launcher/update/update_http.h"
#include "tests/support/child.h"
#include "tests/support/http_server.h"

namespace fs = std::filesystem;
using namespace nx::launcher;
using nx::test::HttpServer;
using nx::test::TempDir;

namespace {

// Small limits; the server misbehaves far beyond them (until the client goes).
HttpLimits quick() {
  HttpLimits l;
  l.connect_ms = 20'000;
  l.low_speed_bytes = 100;
  l.low_speed_seconds = 1;
  l.total_ms = 60'000;
  return l;
}

std::string headers_ok(const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + extra + "\r\n";
}

// Sends bytes forever (until the client goes) in the given pieces, pausing between them.
HttpServer::Handler forever(const std::string& head, const std::string& piece, int pause_ms) {
  return [=](HttpServer::Conn& c) {
    if (!c.send(head)) return;
    while (c.send(piece))
      if (pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  };
}

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

}  // namespace

TEST(Loopback, Addresses) {
  struct {
    const char* url;
    bool want;
  } cases[] = {
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/api", true},
      {"http://127.0.0.1/", true},
      {"http://localhost:1/x", true},
      {"http://127.0.0.1", false},
      {"https://127.0.0.1/", false},
      {"HTTP://127.0.0.1/", false},
      {"http://LOCALHOST/", false},
      {"http://127.0.0.10/", false},
      {"http://127.0.0.1.example.invalid/", false},
      {"http://localhost.example.invalid/", false},
      {"http://127.0.0.1:1@example.invalid/", false},
      {"http://127.0.0.1:80#@example.invalid/", false},
      {"http://127.0.0.1:80?@example.invalid/", false},
      {"http://[::1]/", false},
      {"http://example.invalid/127.0.0.1/", false},
  };
  for (auto& c : cases) EXPECT_EQ(loopback(c.url), c.want) << c.url;
}

TEST(Loopback, ApiBaseReadsItsSwitchEachTime) {
  unsetenv("TESSARINE_UPDATE_API");
  EXPECT_EQ(api_base(), "https://api.github.com");
  setenv("TESSARINE_UPDATE_API", "http://127.0.0.1:5000", 1);
  EXPECT_EQ(api_base(), "http://127.0.0.1:5000");
  setenv("TESSARINE_UPDATE_API", "http://127.0.0.1:1@example.invalid", 1);
  EXPECT_EQ(api_base(), "https://api.github.com");
  setenv("TESSARINE_UPDATE_API", "", 1);
  EXPECT_EQ(api_base(), "https://api.github.com");
  unsetenv("TESSARINE_UPDATE_API");
}

TEST(HttpGet, AnswerIntoMemoryWithTheHeaders) {
  HttpServer server;
  server.on("/repos/o/r/releases", HttpServer::reply(200, "[]"));
  std::string body = "kept:", error = "old";
  std::atomic<float> progress{0.5f};
  // A proxy that does not exist: loopback addresses never go through one.
  setenv("http_proxy", "http://192.0.2.1:9", 1);
  bool ok = http_get(server.base() + "/repos/o/r/releases?per_page=30", &body, nullptr, &progress, 0, error);
  unsetenv("http_proxy");
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(body, "kept:[]");
  EXPECT_EQ(error, "");
  EXPECT_EQ(progress.load(), 0.5f);  // no expected size: progress is left alone
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/repos/o/r/releases?per_page=30");
  auto has = [&](const std::string& h) {
    return std::find(seen[0].headers.begin(), seen[0].headers.end(), h) != seen[0].headers.end();
  };
  EXPECT_TRUE(has("User-Agent: Tessarine-Update"));
  EXPECT_TRUE(has("Accept: application/vnd.github+json"));
  EXPECT_TRUE(has("X-GitHub-Api-Version: 2022-11-28"));
  for (auto& h : seen[0].headers) EXPECT_NE(h.rfind("Accept-Encoding", 0), 0u) << h;
}

TEST(HttpGet, FileDownloads) {
  HttpServer server;
  std::string data(100000, 'z');
  server.on("/a.zip", HttpServer::reply(200, data));
  server.on("/empty", HttpServer::reply(200, ""));
  server.on("/missing", HttpServer::reply(404, "gone"));
  server.on("/nothing", HttpServer::reply(204, ""));
  TempDir d;
  fs::path file = d / "a.zip";
  nx::test::write_file(file, "an older and longer file than the download, truncated by it");
  std::atomic<float> progress{0};
  std::string error;
  ASSERT_TRUE(http_get(server.base() + "/a.zip", nullptr, &file, &progress, data.size(), error)) << error;
  EXPECT_EQ(nx::test::read_file(file), data);
  EXPECT_EQ(progress.load(), 1.0f);

  fs::path empty = d / "empty";
  ASSERT_TRUE(http_get(server.base() + "/empty", nullptr, &empty, nullptr, 0, error)) << error;
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);

  fs::path missing = d / "missing";
  EXPECT_FALSE(http_get(server.base() + "/missing", nullptr, &missing, nullptr, 0, error));
  EXPECT_EQ(error, "the server answered 404");
  EXPECT_FALSE(fs::exists(missing));
  std::string body;
  EXPECT_FALSE(http_get(server.base() + "/nothing", &body, nullptr, nullptr, 0, error));
  EXPECT_EQ(error, "the server answered 204");

  fs::path nowhere = d / "no/such/folder/a.zip";
  EXPECT_FALSE(http_get(server.base() + "/a.zip", nullptr, &nowhere, nullptr, data.size(), error));
  EXPECT_EQ(error, "can't write " + nowhere.string());
}

TEST(HttpGet, AddressAndConnectionFailures) {
  std::string body, error;
  EXPECT_FALSE(http_get("no address at all", &body, nullptr, nullptr, 0, error));
  EXPECT_EQ(error, "bad address no address at all");
  // A port nobody listens on: the server is made and gone again.
  std::string gone;
  { gone = HttpServer().base(); }
  EXPECT_FALSE(http_get(gone + "/x", &body, nullptr, nullptr, 0, error, quick()));
  EXPECT_EQ(error, "no connection (error 7)");
}

TEST(HttpGet, CutOffBodies) {
  HttpServer server;
  server.on("/short", [](HttpServer::Conn& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(500, 'a'));
  });
  server.on("/short-chunks", [](HttpServer::Conn& c) {
    c.send(headers_ok("Transfer-Encoding: chunked\r\n") + chunk(std::string(300, 'b')));
  });
  server.on("/stall", [](HttpServer::Conn& c) {
    if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'c'))) c.hold();
  });
  server.on("/stall-head", [](HttpServer::Conn& c) {
    if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n")) c.hold();
  });
  server.on("/silent", [](HttpServer::Conn& c) { c.hold(); });
  // 200 bytes every 20 ms pass the low-speed limit; the overall limit ends it.
  server.on("/drip", forever("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", std::string(200, 'd'), 20));
  struct {
    const char* path;
    long total_ms;
    const char* error;
  } cases[] = {
      {"/short", 60'000, "the download was cut off"},
      {"/short-chunks", 60'000, "the download was cut off"},
      {"/stall", 60'000, "the download was cut off"},
      {"/stall-head", 60'000, "the download was cut off"},
      {"/silent", 60'000, "no connection (error 28)"},
      {"/drip", 1500, "the download was cut off"},
  };
  TempDir d;
  for (auto& c : cases) {
    HttpLimits l = quick();
    l.total_ms = c.total_ms;
    std::string body, error;
    EXPECT_FALSE(http_get(server.base() + c.path, &body, nullptr, nullptr, 0, error, l)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    fs::path file = d / "f";
    EXPECT_FALSE(http_get(server.base() + c.path, nullptr, &file, nullptr, 100000, error, l)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

TEST(HttpGet, SizeCaps) {
  HttpServer server;
  server.on("/endless", forever(headers_ok("Transfer-Encoding: chunked\r\n"), chunk(std::string(65536, 'e')), 0));
  server.on("/2000", HttpServer::reply(200, std::string(2000, 'f')));
  server.on("/sig", HttpServer::reply(200, std::string(4097, '0')));
  server.on("/sig-ok", HttpServer::reply(200, std::string(4096, '0')));
  TempDir d;
  fs::path file = d / "f";
  std::string error, body;
  HttpLimits l = quick();
  l.answer_cap = 1 << 20;
  l.file_cap = 1500;
  const std::string larger = "the download is larger than announced";
  EXPECT_FALSE(http_get(server.base() + "/endless", &body, nullptr, nullptr, 0, error, l));
  EXPECT_EQ(error, "the answer is larger than 1048576 bytes");
  EXPECT_LE(body.size(), 1u << 20);
  EXPECT_FALSE(http_get(server.base() + "/endless", nullptr, &file, nullptr, ~0ull, error, l));  // "size": -1
  EXPECT_EQ(error, "the download is larger than 1500 bytes");
  EXPECT_TRUE(!fs::exists(file) || fs::file_size(file) <= 1500u);

  std::atomic<float> progress{0};
  EXPECT_FALSE(http_get(server.base() + "/2000", nullptr, &file, &progress, 1000, error));
  EXPECT_EQ(error, larger);
  EXPECT_LE(progress.load(), 1.0f);
  EXPECT_TRUE(http_get(server.base() + "/2000", nullptr, &file, &progress, 2000, error)) << error;
  EXPECT_FALSE(http_get(server.base() + "/2000", nullptr, &file, &progress, 5000, error, l));  // the file cap
  EXPECT_EQ(error, "the download is larger than 1500 bytes");
  // No announced size: a signature's 4 KiB.
  EXPECT_FALSE(http_get(server.base() + "/sig", nullptr, &file, nullptr, 0, error));
  EXPECT_EQ(error, "the download is larger than 4096 bytes");
  EXPECT_TRUE(http_get(server.base() + "/sig-ok", nullptr, &file, nullptr, 0, error)) << error;
}

TEST(HttpGet, RedirectsOnlyToHttps) {
  HttpServer server;
  server.on("/to-http", HttpServer::reply(302, "", "Location: " + server.base() + "/target\r\n"));
  server.on("/to-https", HttpServer::reply(302, "", "Location: https://127.0.0.1:" +
                                                        server.base().substr(server.base().rfind(':') + 1) +
                                                        "/secure\r\n"));
  server.on("/target", HttpServer::reply(200, "followed"));
  std::string body, error;
  EXPECT_FALSE(http_get(server.base() + "/to-http", &body, nullptr, nullptr, 0, error, quick()));
  EXPECT_EQ(error, "no connection (error 1)");
  EXPECT_EQ(body, "");
  // The HTTPS hop is taken: the server sees a TLS handshake (which it cannot answer).
  EXPECT_FALSE(http_get(server.base() + "/to-https", &body, nullptr, nullptr, 0, error, quick()));
  EXPECT_EQ(error.rfind("no connection (error ", 0), 0u) << error;
  auto seen = server.requests();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& r) { return r.path == "/target"; }), 0);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& r) { return r.tls; }), 1);
}

// A server that trickles just above the low-speed bound: a small answer is cut by its
// own total, an archive by its average speed over a window.
TEST(HttpGet, TrickleIsCutWithinItsLimit) {
  HttpServer server;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n";
  server.on("/trickle", forever(head, std::string(300, 't'), 200));  // 1.5 KB/s
  HttpLimits l = quick();
  l.small_total_ms = 3000;
  l.average_bytes = 4096;
  l.average_window_ms = 2000;
  std::string body, error;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(http_get(server.base() + "/trickle", &body, nullptr, nullptr, 0, error, l.small()));
  EXPECT_EQ(error, "the download was cut off");
  // Far below the total of 60 s the quick limits would allow.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(40));

  TempDir d;
  fs::path file = d / "archive";
  EXPECT_FALSE(http_get(server.base() + "/trickle", nullptr, &file, nullptr, 100000000, error, l));
  EXPECT_EQ(error, "the download is too slow (under 4096 bytes a second)");
  EXPECT_EQ(l.small().total_ms, 3000);
  EXPECT_EQ(HttpLimits().small().total_ms, 60'000);
}

// The program's start loads no transfer library: libcurl, and the TLS, Kerberos and LDAP
// libraries it brings, come with the first download (the tests above), not with every
// start of the game or the launcher. The system's loader lists what the program's start
// maps.
TEST(HttpLibrary, TheProgramsStartLoadsNoTransferLibrary) {
  const nx::test::ChildResult r = nx::test::run_child(NX_ORBEL_PATH, {}, {"LD_TRACE_LOADED_OBJECTS=1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  for (const char* library : {"libcurl", "libgnutls", "libkrb5", "libldap"})
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
}
