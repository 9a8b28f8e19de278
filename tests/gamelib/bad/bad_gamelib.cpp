// A game library that binds wrongly, as chosen by NX_TEST_GAMELIB_FAULT:
// "null" (no descriptor), "layout" (another layout word), "name" (another game),
// "noname" (a null name), "nomodules" (no module tables).
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/gamelib.h"

namespace {
nx::ModuleInfo g_info{};
nx::GameLib g_lib{};
}  // namespace

extern "C" __attribute__((visibility("default"))) const nx::GameLib* nx_gamelib_bind(const nx::GameLibHost*) {
  const char* f = std::getenv("NX_TEST_GAMELIB_FAULT");
  std::string fault = f ? f : "";
  g_info.name = "main";
  g_lib = nx::GameLib{nx::kGameLibLayout, "orbel", &g_info, &g_info};
  if (fault == "null") return nullptr;
  if (fault == "layout") g_lib.layout = 0x000100034000A800ull;
  if (fault == "name") g_lib.name = "velmor";
  if (fault == "noname") g_lib.name = nullptr;
  if (fault == "nomodules") g_lib.sdk = nullptr;
  return &g_lib;
}
