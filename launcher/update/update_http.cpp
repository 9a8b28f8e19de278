// The release API's base address and the GET that the check and the install share.
#include "launcher/update/update_http.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "platform/os/http.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::launcher {

namespace {

constexpr const char* kDefaultApi = "https://api.github.com";

// Shared by http_get and the take callback for one request: the destination, the byte cap,
// progress and the speed window.
struct Sink {
  std::string* body;
  const std::filesystem::path* file;
  std::FILE* out = nullptr;
  bool cant_write = false;
  bool too_large = false;
  std::uint64_t total = 0;
  std::uint64_t cap;
  std::atomic<float>* progress;
  std::uint64_t expected;
  bool too_slow = false;
  std::uint64_t average_bytes = 0;  // a second, over each window; 0: no check
  std::uint64_t window_ns = 0;
  std::uint64_t window_start = 0;
  std::uint64_t window_bytes = 0;
};

// The average speed over the window that just ended; a new window starts then.
bool fast_enough(Sink* s, std::size_t size) {
  // The check runs only when a chunk arrives, so a stall with no data does not reach it.
  if (!s->average_bytes || !s->window_ns) return true;
  std::uint64_t now = plat::monotonic_ns();
  s->window_bytes += size;
  if (now - s->window_start < s->window_ns) return true;
  // The elapsed time of the window is used, not its nominal length: with 4096 bytes a second over
  // 61 s, 249,856 bytes are needed.
  double seconds = double(now - s->window_start) / 1e9;
  bool ok = double(s->window_bytes) >= double(s->average_bytes) * seconds;
  s->window_start = now;
  s->window_bytes = 0;
  return ok;
}

bool take(const void* data, std::size_t size, void* ctx) {
  auto* s = static_cast<Sink*>(ctx);
  // Written as a subtraction so total + size cannot overflow; total never passes cap. With cap
  // 4096, total 4000 and a 100-byte chunk, 100 > 96 refuses it.
  if (size > s->cap - s->total) {
    s->too_large = true;
    return false;
  }
  if (s->file) {
    // The file is created only on the first chunk; "wb" truncates any earlier one.
    if (!s->out && !(s->out = plat::fopen_utf8(s->file->string(), "wb"))) {
      s->cant_write = true;
      return false;
    }
    if (std::fwrite(data, 1, size, s->out) != size) {
      s->cant_write = true;
      return false;
    }
  } else {
    s->body->append(static_cast<const char*>(data), size);
  }
  // The chunk is counted and written before the speed check, so a too-slow chunk is still kept.
  s->total += size;
  if (!fast_enough(s, size)) {
    s->too_slow = true;
    return false;
  }
  // With no expected size there is no fraction to show, and this avoids a division by zero.
  if (s->progress && s->expected)
    s->progress->store(float(double(s->total) / double(s->expected)));
  return true;
}

}  // namespace

bool loopback(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  std::size_t host = scheme.size();
  std::size_t end = url.find('/', host);
  std::string authority = url.substr(host, end == std::string::npos ? std::string::npos : end - host);
  for (const char* name : {"127.0.0.1", "localhost"}) {
    std::string n = name;
    if (authority.compare(0, n.size(), n) != 0) continue;
    std::string rest = authority.substr(n.size());
    if (rest.empty()) return end != std::string::npos;  // at once "/"
    // ":" and a port, and nothing else: user information would name another host.
    if (rest[0] != ':') return false;
    return rest.find_first_not_of("0123456789", 1) == std::string::npos;
  }
  return false;
}

// An unset or empty variable gives the default; any non-loopback value is logged and dropped.
std::string api_base() {
  std::string v = nx::plat::env("TESSARINE_UPDATE_API").value_or("");
  if (v.empty()) return kDefaultApi;
  if (loopback(v)) return v;
  nx::log("update: TESSARINE_UPDATE_API=%s is not a local address: ignored", v.c_str());
  return kDefaultApi;
}

bool http_get(const std::string& url, std::string* body, const std::filesystem::path* file,
              std::atomic<float>* progress, std::uint64_t expected, std::string& error,
              const HttpLimits& limits) {
  // Cleared so the final error.empty() speaks for this call only.
  error.clear();
  plat::HttpRequest req;
  req.url = url;
  req.user_agent = "Tessarine-Update";
  req.headers = {"Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28"};
  req.connect_timeout_ms = limits.connect_ms;
  req.low_speed_bytes = limits.low_speed_bytes;
  req.low_speed_seconds = limits.low_speed_seconds;
  req.total_timeout_ms = limits.total_ms;

  Sink s{};
  s.body = body;
  s.file = file;
  s.progress = progress;
  s.expected = expected;
  // The average-speed window applies only to a download into a file with an announced size.
  if (file && expected) {  // the archive
    s.average_bytes = limits.average_bytes;
    s.window_ns = limits.average_window_ms * 1'000'000;
    s.window_start = plat::monotonic_ns();
  }
  // With expected 300 MB under file_cap the cap is exactly the announced size, so one extra byte
  // reads as "larger than announced".
  if (!file)
    s.cap = limits.answer_cap;
  else if (expected)
    s.cap = expected < limits.file_cap ? expected : limits.file_cap;
  else
    s.cap = limits.unsized_file_cap;

  plat::HttpOutcome r = plat::http_get_stream(req, take, &s);
  // The sink's own flags come before the transport's outcome, so the text names the reason the
  // sink stopped.
  if (r.bad_url) {
    error = "bad address " + url;
  } else if (s.too_large) {
    // The announced size when it was the bound, else the updater's own limit.
    error = !file                      ? "the answer is larger than " + std::to_string(s.cap) + " bytes"
            : expected && s.cap == expected ? "the download is larger than announced"
                                            : "the download is larger than " + std::to_string(s.cap) + " bytes";
  } else if (s.too_slow) {
    error = "the download is too slow (under " + std::to_string(limits.average_bytes) +
            " bytes a second)";
  } else if (s.cant_write) {
    error = "can't write " + file->string();
  } else if (r.refused || (r.error == 0 && r.status != 200)) {
    error = "the server answered " + std::to_string(r.status);
  } else if (r.error != 0) {
    // Once a 200 answer began, a failure is a body that ended early.
    error = r.status == 200 ? "the download was cut off" : "no connection (error " + std::to_string(r.error) + ")";
  } else if (file && !s.out && !(s.out = plat::fopen_utf8(file->string(), "wb"))) {
    error = "can't write " + file->string();  // an empty answer still makes its file
  }
  // fclose can report a failed write; its text is used only when no earlier error was set.
  if (s.out && std::fclose(s.out) != 0 && error.empty()) error = "can't write " + file->string();
  return error.empty();
}

}  // namespace nx::launcher
