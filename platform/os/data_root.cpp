// The data folder: chosen in this run, else NX_DATA_ROOT, else the pointer file
// "data_root.txt" in the default folder, else the folder "data" beside the program.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/os/file_read.h"
#include "platform/os/library.h"
#include "platform/os/plat.h"

namespace nx::plat {
namespace fs = std::filesystem;

namespace {

std::mutex g_data_root_mutex;
std::string g_data_root_value;
bool g_has_data_root_override = false;
bool g_data_root_loaded = false;
// The pointer file holds one path.
constexpr std::uint64_t kPointerFileMax = 64 * 1024;

fs::path data_root_pointer_path() { return fs::path(default_data_root()) / "data_root.txt"; }

std::string clean_root_string(std::string s) {
  while (!s.empty() && (s.back() == '\t' || s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  while (s.size() > 1 && (s.back() == '\\' || s.back() == '/')) {
    if (s.size() == 3 && s[1] == ':') break;  // a drive root such as C:\ keeps its separator
    s.pop_back();
  }
  return s;
}

// Lexically normal form without a trailing separator (but "/" stays "/").
fs::path normal(const std::string& s) {
  fs::path p = fs::path(s).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

bool same_folder(const std::string& a, const std::string& b) {
  fs::path na = normal(a), nb = normal(b);
  std::error_code ec;
  if (fs::exists(na, ec) && fs::exists(nb, ec)) {
    bool eq = fs::equivalent(na, nb, ec);
    if (!ec) return eq;
  }
  return na == nb;  // this file system is case-sensitive
}

}  // namespace

std::string default_data_root() {
  fs::path exe = executable_path();
  if (exe.empty()) return "private/orbel";
  return (exe.parent_path() / "data").string();
}

std::string data_root() {
  std::lock_guard<std::mutex> lock(g_data_root_mutex);
  if (g_has_data_root_override) return g_data_root_value;
  if (std::string root = env("NX_DATA_ROOT").value_or(""); !root.empty()) return root;
  if (!g_data_root_loaded) {
    g_data_root_loaded = true;
    g_data_root_value.clear();
    std::string text, error;
    const std::string pointer = data_root_pointer_path().string();
    const SmallRead read = read_small_file(pointer, kPointerFileMax, text, error);
    if (read == SmallRead::refused) {
      // Said on standard error: the log file lives in the data folder being decided.
      const std::string line = "data: " + pointer + " not read (" + error + "): the default data folder is used";
      log_line(line.c_str());
    }
    if (read == SmallRead::ok && !text.empty()) {
      std::string cleaned = clean_root_string(text.substr(0, text.find('\n')));
      std::error_code ec;
      if (!cleaned.empty()) {
        fs::path p(cleaned);
        bool ok = fs::is_directory(p, ec);
        if (!ok) {
          fs::create_directories(p, ec);
          ok = !ec && fs::is_directory(p, ec);
        }
        if (ok) g_data_root_value = cleaned;
      }
    }
  }
  return g_data_root_value.empty() ? default_data_root() : g_data_root_value;
}

std::string data_root_origin() {
  data_root();  // reads the pointer file once
  std::lock_guard<std::mutex> lock(g_data_root_mutex);
  if (g_has_data_root_override) return "chosen in the launcher";
  if (!env("NX_DATA_ROOT").value_or("").empty()) return "named by NX_DATA_ROOT";
  if (!g_data_root_value.empty()) return "named by " + data_root_pointer_path().string();
  return "the default beside the program";
}

std::string folder_write_problem(const std::string& dir) {
  // Only a real attempt tells: permissions say nothing for root, a read-only mount or a
  // full disk.
  std::string name = (fs::path(dir) / ".nx-write-check.XXXXXX").string();
  int fd = mkstemp(name.data());
  if (fd < 0) {
    int err = errno;
    return err == ENOENT ? "" : std::error_code(err, std::generic_category()).message();
  }
  close(fd);
  unlink(name.c_str());
  return "";
}

bool set_data_root(const std::string& path) {
  std::string wanted = clean_root_string(path);
  std::string def = default_data_root();
  fs::path pointer = data_root_pointer_path();
  std::error_code ec;
  if (wanted.empty() || same_folder(wanted, def)) {
    fs::remove(pointer, ec);
    std::lock_guard<std::mutex> lock(g_data_root_mutex);
    g_has_data_root_override = g_data_root_loaded = true;
    g_data_root_value = def;
    return true;
  }
  if (!fs::is_directory(wanted, ec)) {
    bool created = fs::create_directories(wanted, ec);
    if (ec || !created) return false;
  }
  fs::create_directories(pointer.parent_path(), ec);
  fs::path tmp = pointer;
  tmp += ".tmp";
  FILE* f = fopen_utf8(tmp.string(), "wb");
  if (!f) return false;
  bool ok = std::fprintf(f, "%s\n", wanted.c_str()) >= 0;
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return false;
  fs::rename(tmp, pointer, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_data_root_mutex);
  g_has_data_root_override = g_data_root_loaded = true;
  g_data_root_value = wanted;
  return true;
}

}  // namespace nx::plat
