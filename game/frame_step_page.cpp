#include "game/frame_step_page.h"

#include <atomic>
#include <cstring>

#include "runtime/gamelib.h"

namespace nx::game {

u64 frame_step_page(const LoadedModule& m) {
  if (!m.info) return 0;
  const u64 off = m.info->frame_step_offset;
  if (off == 0 || (off & 7) != 0 || off > m.image_size || m.image_size - off < 12) return 0;
  return m.base + off;
}

const LoadedModule* main_module() {
  const GameLib* lib = game_lib();
  if (!lib || !lib->main) return nullptr;
  const LoadedModule* m = module_at(lib->main->base);
  return m && m->info == lib->main ? m : nullptr;
}

u64 main_frame_step_page() {
  const LoadedModule* m = main_module();
  return m ? frame_step_page(*m) : 0;
}

void write_step(u64 page, float frames, float seconds) {
  u32 words[2];
  std::memcpy(&words[0], &frames, 4);
  std::memcpy(&words[1], &seconds, 4);
  // The game may read the pair at any moment: it never sees one half of a step.
  std::atomic_ref<u64>(*reinterpret_cast<u64*>(page)).store(u64(words[0]) | u64(words[1]) << 32,
                                                           std::memory_order_relaxed);
}

void write_aspect(u64 page, float aspect) {
  u32 bits;
  std::memcpy(&bits, &aspect, 4);
  std::atomic_ref<u32>(*reinterpret_cast<u32*>(page + 8)).store(bits, std::memory_order_relaxed);
}

}  // namespace nx::game
