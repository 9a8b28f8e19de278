#include "tests/support/window_data.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "platform/os/plat.h"
#include "platform/os/window/game_window.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

namespace nx::test {

namespace {

TempDir* g_dir = nullptr;  // made by the first call; never destroyed by a static destructor

class WindowDataRoot : public ::testing::Environment {
  void TearDown() override {
    if (!g_dir) return;
    EXPECT_TRUE(wait_window_idle()) << "the window thread still had events to handle after "
                                    << kWaitLimitMs / 1000 << " s; the data folder " << g_dir->path()
                                    << " goes anyway";
    delete g_dir;
    g_dir = nullptr;
  }
};

// Torn down before the end of the program: before end_at_once.cpp ends it at once, and
// before the static destructors.
const bool registered = [] {
  ::testing::AddGlobalTestEnvironment(new WindowDataRoot);
  return true;
}();

}  // namespace

const std::string& window_data_root() {
  if (!g_dir) {
    g_dir = new TempDir;
    plat::export_env("NX_DATA_ROOT", g_dir->path());
  }
  return g_dir->path();
}

bool wait_window_idle() {
  if (!g_window.load()) return true;
  static const Uint32 marker = SDL_RegisterEvents(1);
  if (marker == Uint32(-1)) return false;
  SDL_Event e{};
  e.type = marker;
  if (SDL_PushEvent(&e) != 1) return false;
  // The window thread takes its events in order, one at a time, each handled before it
  // takes the next: once the marker has left the queue, everything before it is done.
  return wait_until([] {
    SDL_Event seen;
    return SDL_PeepEvents(&seen, 1, SDL_PEEKEVENT, marker, marker) == 0;
  });
}

}  // namespace nx::test
