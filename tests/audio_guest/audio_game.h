// The synthetic game loaded for the audio tests, the calling thread its main thread.
#pragma once
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/types.h"
#include "tests/gamelib/lib/audio_guest.h"

namespace nx::test {

void load_audio_game();
CPU& main_cpu();
guest_audio::Config& guest_config();
// Calls a replaced or guest function by name with the given arguments; answers x0.
u64 guest_call(const char* name, std::vector<u64> args = {});
// Blocks of `samples` 16-bit samples in the file, all of them (whole blocks only).
std::vector<std::vector<s16>> file_blocks(const std::string& path, size_t samples, size_t skip_bytes = 0);
bool silent(const std::vector<s16>& block);

}  // namespace nx::test
