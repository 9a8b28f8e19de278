#include "runtime/gamelib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"

namespace nx {
namespace {

constexpr const char* kLibName = "orbel_game.so";
constexpr const char* kGameName = "orbel";

bool present(const std::string& path) {
  FILE* f = plat::fopen_utf8(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

std::string program_dir() {
  std::string exe = plat::executable_path();
  if (exe.empty()) return ".";
  size_t cut = exe.find_last_of("/\\");
  std::string dir = cut == std::string::npos ? std::string() : exe.substr(0, cut);
  return dir.empty() ? "." : dir;
}

std::vector<std::string> places() {
  std::vector<std::string> out;
  if (std::string env = plat::env("NX_GAMELIB").value_or(""); !env.empty()) out.emplace_back(env);
  out.push_back(program_dir() + "/" + kLibName);
  out.push_back(plat::data_root() + "/game/" + kLibName);
  return out;
}

std::string game_lib_path() {
  for (const std::string& p : places())
    if (present(p)) return p;
  return "";
}

GameLibBind open_library(const std::string& path, std::string& error, plat::Library* handle) {
  plat::Library lib = plat::open_library(path, error);
  if (!lib) return nullptr;
  auto bind = reinterpret_cast<GameLibBind>(plat::library_symbol(lib, "nx_gamelib_bind"));
  if (!bind) {
    error = "it is not a game code library (no nx_gamelib_bind)";
    plat::close_library(lib);
    return nullptr;
  }
  if (handle) *handle = lib;
  return bind;
}

const GameLib* load() {
  static const GameLibHost host{kGameLibLayout, &call, &unimpl, &svc, &mrs, &msr, &trace_sp};
  std::string missing, path;
  for (const std::string& p : places()) {
    if (present(p)) {
      path = p;
      break;
    }
    missing += "\n  " + p + ": not there";
  }
  if (path.empty())
    fatal("The game code isn't built yet: no %s was found.%s\nBuild it from your own game files first.", kLibName,
          missing.c_str());
  std::string error;
  GameLibBind bind = open_library(path, error, nullptr);  // stays loaded for the process
  if (!bind) fatal("The game code library %s can't be used: %s.", path.c_str(), error.c_str());
  const GameLib* lib = bind(&host);
  u64 word = lib ? lib->layout : 0;
  if (word != kGameLibLayout)
    fatal("The game code in %s was built for another version of this program (layout %llx, this one %llx). "
          "Build the game code again.",
          path.c_str(), (unsigned long long)word, (unsigned long long)kGameLibLayout);
  if (!lib->name || std::strcmp(lib->name, kGameName) != 0)
    fatal("%s is the game code of \"%s\", not \"%s\".", path.c_str(), lib->name ? lib->name : "(null)",
          kGameName);
  if (!lib->main || !lib->sdk) fatal("%s has no module tables.", path.c_str());
  log("game code: %s (%zu + %zu functions)", path.c_str(), (size_t)lib->main->function_count,
      (size_t)lib->sdk->function_count);
  return lib;
}

const GameLib* game_lib() {
  static const GameLib* lib = load();
  return lib;
}

bool probe_game_lib(const std::string& path, std::string& error) {
  if (!present(path)) {
    error = "The game code library is missing.";
    return false;
  }
  plat::Library handle = nullptr;
  GameLibBind bind = open_library(path, error, &handle);
  if (!bind) return false;
  const GameLib* lib = bind(nullptr);
  bool ok = false;
  if (!lib || lib->layout != kGameLibLayout)
    error = "The game code library was built for another ABI version of Tessarine.";
  else if (!lib->name || std::strcmp(lib->name, kGameName) != 0)
    error = "The game code library belongs to another game.";
  else if (!lib->main || !lib->sdk)
    error = "The game code library has no module tables.";
  else
    ok = true;
  plat::close_library(handle);
  return ok;
}

}  // namespace nx
