/*
 * Loads the synthetic game once per process with the calling thread as its main thread, finds its
 * audio config by symbol, calls replaced or guest functions by name through the main CPU, and
 * splits a raw 16-bit sample file into fixed-size blocks. load_audio_game must run first, because
 * the other helpers read the modules and the thread it sets up.
 */
#include "tests/audio_guest/audio_game.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/gamelib.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/thread.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

namespace nx::test {

void load_audio_game() {
  // The static initializer runs once, so later calls reuse the loaded game. The TempDir is never
  // deleted, so the data folder lasts for the whole process.
  static TempDir* dir = [] {
    auto* d = new TempDir;
    write_game_data(d->path());
    setenv("NX_DATA_ROOT", d->path().c_str(), 1);
    memory_init();
    create_main_thread(0x100000);
    const GameLib* lib = game_lib();
    const ModuleInfo* infos[] = {lib->main, lib->sdk};
    load_modules(infos, 2, d->path() + "/analysis");
    return d;
  }();
  (void)dir;
}

CPU& main_cpu() { return *current_cpu(); }

guest_audio::Config& guest_config() {
  return *reinterpret_cast<guest_audio::Config*>(find_symbol(guest_audio::kConfig));
}

u64 guest_call(const char* name, std::vector<u64> args) {
  CPU& cpu = main_cpu();
  // Arguments fill x0 upward. A replaced host function is chosen over a guest symbol of the same
  // name.
  for (size_t i = 0; i < args.size(); ++i) cpu.x[i] = args[i];
  if (HostFn fn = hle_lookup(name)) {
    fn(cpu);
  } else {
    u64 target = find_symbol(name);
    EXPECT_NE(target, 0u) << name;
    // An unknown name fails the expectation and skips the call, so x0 comes back unchanged.
    if (target) call(cpu, target);
  }
  return cpu.x[0];
}

std::vector<std::vector<s16>> file_blocks(const std::string& path, size_t samples, size_t skip_bytes) {
  std::string raw = read_file(path);
  std::vector<std::vector<s16>> out;
  if (raw.size() < skip_bytes) return out;
  // A trailing partial block is dropped, and a file shorter than skip_bytes gives no blocks.
  size_t n = (raw.size() - skip_bytes) / (samples * 2);
  for (size_t i = 0; i < n; ++i) {
    std::vector<s16> b(samples);
    std::memcpy(b.data(), raw.data() + skip_bytes + i * samples * 2, samples * 2);
    out.push_back(std::move(b));
  }
  return out;
}

bool silent(const std::vector<s16>& block) {
  for (s16 s : block)
    if (s) return false;
  return true;
}

}  // namespace nx::test
