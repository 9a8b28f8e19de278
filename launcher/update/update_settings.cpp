// "update.ini", the environment switches that name the repository and the version, and
// the release key.
#include <cstdlib>

#include "launcher/update/updates.h"
#include "platform/os/file_read.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::launcher {

namespace {

// Far above any real settings file.
constexpr std::uint64_t kMaxIni = 1ull << 20;

std::string env(const char* name) { return nx::plat::env(name).value_or(""); }

}  // namespace

// Succeeds only when text is exactly 2*n hex digits, in either case, followed by its terminator.
// out then gets n bytes, high digit first: "0aF1" with n=2 gives 0x0a, 0xf1. Bytes before a bad
// digit may already be in out.
bool uc_hex_decode(const char* text, std::uint8_t* out, std::size_t n) {
  auto digit = [](char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  // The length is checked first: each of the first 2*n characters must be present, and the next
  // test rejects anything longer.
  for (std::size_t i = 0; i < 2 * n; i++)
    if (!text[i]) return false;
  if (text[2 * n]) return false;
  for (std::size_t i = 0; i < n; i++) {
    int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = std::uint8_t(hi << 4 | lo);
  }
  return true;
}

std::string ini_value(const std::filesystem::path& file, const char* key) {
  std::string text, error;
  plat::SmallRead r = plat::read_small_file(str(file), kMaxIni, text, error);
  // Only a refused read is logged. Any other result that isn't ok returns "" quietly, the same as
  // a missing key.
  if (r == plat::SmallRead::refused)
    nx::log("update: %s can't be read (%s); its settings are ignored", str(file).c_str(), error.c_str());
  if (r != plat::SmallRead::ok) return "";
  std::string value;
  std::size_t klen = std::char_traits<char>::length(key);
  std::size_t start = 0;
  // Every line is scanned and value is overwritten on each match, so the last matching line wins:
  // "repo=a\nrepo=b" gives "b". A trailing CR is dropped, and the key must start the line exactly.
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string::npos ? text.size() : lf;
    std::size_t len = end - start;
    if (len && text[end - 1] == '\r') len--;
    if (len >= klen && text.compare(start, klen, key) == 0) value = text.substr(start + klen, len - klen);
    start = end + 1;
  }
  return value;
}

std::string repo() {
  std::string r = env("TESSARINE_UPDATE_REPO");
  return r.empty() ? ini_value(prog() / "update.ini", "repo=") : r;
}

std::string pubkey(bool* bad) {
  if (bad) *bad = false;
  std::string key = ini_value(prog() / "update.ini", "pubkey=");
  if (key.empty()) return "";
  std::uint8_t bytes[64];
  // Only 128 hex digits pass. The decoded bytes are thrown away and the text itself is returned.
  if (uc_hex_decode(key.c_str(), bytes, 64)) return key;
  if (bad) *bad = true;
  return "";
}

StartTest start_test() {
  std::string v = env("TESSARINE_UPDATE_TEST");
  return v == "apply" ? StartTest::apply : v == "check" ? StartTest::check : StartTest::none;
}

std::string current_version() {
  std::string v = env("TESSARINE_UPDATE_AS");
  return v.empty() ? kVersion : v;
}

}  // namespace nx::launcher
