// The synthetic game's audio renderer through SDL's disk driver: every 5 ms block of
// the file is the expected mix of the sink's 1 kHz sine, or silence.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "services/hle_audio.h"
#include "tests/audio_guest/audio_game.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

namespace nx::test {
namespace {

struct Case {
  const char* name;
  s32 mode, separation;
  u32 inputs;
  int channels;  // of the device
  s32 amplitude[6];
};

const Case kCases[] = {
    {"stereo", 0, 100, 2, 2, {8000, 3000}},
    {"mono", 1, 100, 2, 2, {8000, 3000}},
    {"separation50", 0, 50, 2, 2, {8000, 3000}},
    {"fold", 0, 100, 6, 2, {4000, 1000, 2000, 5000, 1500, 500}},
    {"six", 2, 100, 6, 6, {4000, 1000, 2000, 5000, 1500, 500}},
};

const Case* current_case() {
  const char* name = std::getenv("AUDIO_GUEST_CASE");
  if (!name) return nullptr;
  for (const Case& c : kCases)
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

std::vector<s16> expected_block(const Case& c) {
  std::vector<s16> b;
  for (int i = 0; i < 240; ++i) {
    s64 in[6];
    for (int k = 0; k < 6; ++k) in[k] = guest_audio::sine(c.amplitude[k], i);
    if (c.channels == 6) {
      for (int k = 0; k < 6; ++k) b.push_back(s16(in[k]));
      continue;
    }
    s64 l = in[0], r = in[1];
    if (c.inputs >= 6) {
      l += (in[2] + in[4]) * 707 / 1000;
      r += (in[2] + in[5]) * 707 / 1000;
    }
    if (c.mode == 1) {
      l = r = (l + r) / 2;
    } else if (c.separation < 100) {
      s64 mid = (l + r) / 2, d = (l - r) / 2 * c.separation / 100;
      l = mid + d;
      r = mid - d;
    }
    b.push_back(s16(l));
    b.push_back(s16(r));
  }
  return b;
}

// Opens the renderer of the case; answers the event's two handles.
std::pair<u32, u32> open_renderer(const Case& c) {
  load_audio_game();
  set_audio_output(c.mode, c.separation);
  guest_audio::Config& g = guest_config();
  g.inputs = c.inputs;
  g.samples = 240;
  g.rate = 48000;
  for (int k = 0; k < 6; ++k) g.amplitude[k] = c.amplitude[k];
  u64 handle = kernel_alloc(64, 64), event = kernel_alloc(64, 64);
  EXPECT_EQ(guest_call("audio_guest_open", {handle, event}), 0u);
  EXPECT_EQ(g.dfc_calls, 1u) << "the manager is made in process";
  u32 h[2];
  std::memcpy(h, reinterpret_cast<const void*>(event + 0x14), 8);
  return {h[0], h[1]};
}

TEST(AudioRenderer, PlaysTheSinkThroughTheDevice) {
  const Case* c = current_case();
  if (!c) GTEST_SKIP() << "runs in the entries that name a case";
  const char* file = std::getenv("SDL_DISKAUDIOFILE");
  ASSERT_NE(file, nullptr);
  // Files of an earlier run.
  std::remove(file);
  if (const char* dump = std::getenv("NX_AUDIO_DUMP")) std::remove(dump);
  auto [h0, h1] = open_renderer(*c);
  auto e0 = handle_get_as<KEvent>(h0), e1 = handle_get_as<KEvent>(h1);
  ASSERT_TRUE(e0 && e1);
  EXPECT_EQ(e0->state, e1->state);
  std::vector<s16> expect = expected_block(*c);
  const size_t samples = expect.size();
  constexpr int kWanted = 100;
  // Until the file holds enough of our blocks and some blocks after them, so that
  // every block counted has left SDL's file buffer.
  std::vector<std::vector<s16>> blocks;
  ASSERT_TRUE(wait_until([&] {
    blocks = file_blocks(file, samples);
    int ours = 0;
    for (size_t i = 0; i + 4 < blocks.size(); ++i) ours += blocks[i] == expect;
    return ours >= kWanted;
  })) << blocks.size() << " blocks in the file";
  size_t ours = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] == expect) {
      ++ours;
      continue;
    }
    if (i + 1 == blocks.size()) break;  // the last may be cut short by the file buffer
    ASSERT_TRUE(silent(blocks[i])) << "block " << i << " is neither the mix nor silence";
  }
  EXPECT_GE(ours, size_t(kWanted));
  EXPECT_EQ(guest_config().bad_impl, 0u);
  EXPECT_GT(std::atomic_ref<u32>(guest_config().processes).load(), 0u);
  EXPECT_TRUE(wait_until([&] { return e0->state->signaled.load(); })) << "the renderer event is set every tick";

  if (const char* dump = std::getenv("NX_AUDIO_DUMP")) {
    // Ten seconds of blocks, each the played mix.
    ASSERT_TRUE(wait_until([&] { return file_exists(dump) && read_file(dump).size() >= 44 + 960000u * 2; },
                           240'000));
    auto wav = file_blocks(dump, samples, 44);
    EXPECT_EQ(wav.size(), 2000u);
    for (size_t i = 0; i < wav.size(); ++i) ASSERT_EQ(wav[i], expect) << "dumped block " << i;
  }
}

// A run of another length than the 240-sample tick is logged and left out of the mix.
TEST(AudioRendererShortRuns, AreLoggedNotMixed) {
  const char* file = std::getenv("SDL_DISKAUDIOFILE");
  const char* log = std::getenv("NX_LOG");
  if (!file || !log || std::getenv("AUDIO_GUEST_CASE")) GTEST_SKIP() << "runs in its own entry";
  std::remove(file);
  load_audio_game();
  set_audio_output(0, 100);
  guest_audio::Config& g = guest_config();
  g.inputs = 2;
  g.samples = 160;
  g.rate = 48000;
  g.amplitude[0] = g.amplitude[1] = 8000;
  u64 handle = kernel_alloc(64, 64), event = kernel_alloc(64, 64);
  ASSERT_EQ(guest_call("audio_guest_open", {handle, event}), 0u);
  ASSERT_TRUE(wait_until([&] {
    return read_file(log).find("audio: run of 160 samples at 48000 Hz not mixed") != std::string::npos &&
           std::atomic_ref<u32>(g.renders).load() >= 40 && file_blocks(file, 480).size() >= 20;
  }));
  for (const auto& b : file_blocks(file, 480)) ASSERT_TRUE(silent(b));
}

// The renderer's update waits for a render; with none, one second at most.
TEST(AudioRendererUpdate, WaitsForARenderAtMostOneSecond) {
  load_audio_game();
  u64 start = plat::monotonic_ns();
  guest_call("audio_guest_update");
  guest_call("audio_guest_update");
  EXPECT_GE(plat::monotonic_ns() - start, 1'000'000'000u);
  EXPECT_EQ(guest_config().updates, 2u);
}

}  // namespace
}  // namespace nx::test
