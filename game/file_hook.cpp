// The game's file-open hook: the first house scene's dialogue needs 60 fps.
#include "game/file_hook.h"

#include <atomic>
#include <cstring>

#include "nvn/front/frame_cap.h"
#include "runtime/log.h"

namespace nx::game {

namespace {
std::atomic<bool> g_held{false};

bool has(const char* text) { return text && *text; }
}  // namespace

void scene_hold(const SceneNames& names, const char* path) {
  if (!path) return;
  if (g_held.load() && has(names.music_prefix) && std::strstr(path, names.music_prefix) && g_held.exchange(false)) {
    nvn::hold_scene_frame_cap(0);
    log("orbel: first house scene left for world map: selected frame cap restored");
    return;
  }
  if (!has(names.load_info_folder)) return;
  const char* at = std::strstr(path, names.load_info_folder);
  if (!at) return;
  const bool is = has(names.house_load_info) && std::strcmp(at + std::strlen(names.load_info_folder), names.house_load_info) == 0;
  if (g_held.exchange(is) == is) return;
  nvn::hold_scene_frame_cap(is ? 60 : 0);
  log("orbel: first house scene %s: %s", is ? "loading" : "left",
      is ? "frame cap held at 60 for dialogue compatibility" : "selected frame cap restored");
}

void file_opened(const char* guest_path) { scene_hold(kSceneNames, guest_path); }

}  // namespace nx::game
