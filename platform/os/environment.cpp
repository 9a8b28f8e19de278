// The environment under one lock: setenv may move the variable array while another
// thread's getenv walks it.
#include <cstdlib>
#include <mutex>

extern char** environ;

#include "platform/os/plat.h"

namespace nx::plat {

namespace {
std::mutex& env_mutex() {
  static std::mutex m;  // reachable from static initialisers
  return m;
}
}  // namespace

std::optional<std::string> env(const char* name) {
  std::lock_guard<std::mutex> lock(env_mutex());
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool env_flag(const char* name) { return env(name).has_value(); }

bool export_env(const char* name, const std::string& value) {
  std::lock_guard<std::mutex> lock(env_mutex());
  const char* v = std::getenv(name);
  if (v && value == v) return false;
  return setenv(name, value.c_str(), 1) == 0;
}

std::vector<std::string> env_entries() {
  std::lock_guard<std::mutex> lock(env_mutex());
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) entries.push_back(*e);
  return entries;
}

}  // namespace nx::plat
