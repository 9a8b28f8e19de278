// The SDL2 audio device: blocks play in order at the settings' volume and each is
// reported once; with the switches set or no sound card nothing opens.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/os/audio/audio.h"
#include "platform/os/settings/pc_settings.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

namespace nx::plat {
namespace {

std::mutex g_lock;
std::vector<void*> g_finished;

void on_done(void* context) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_finished.push_back(context);
}

size_t finished() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_finished.size();
}

constexpr int kBlock = 240 * 2;  // samples of one stereo block

TEST(AudioDevice, PlaysSubmittedBlocksInOrderAtTheVolume) {
  const char* file = std::getenv("AUDIO_TEST_FILE");
  ASSERT_NE(file, nullptr);
  g_pc_settings.update([](PcMenuState& s) { s.volume = 50; });  // gain 0.25
  ASSERT_TRUE(audio_open(on_done, 2));
  constexpr int kBlocks = 12;
  static std::int16_t blocks[kBlocks][kBlock];
  for (int b = 0; b < kBlocks; ++b)
    for (int i = 0; i < kBlock; ++i) blocks[b][i] = std::int16_t((b + 1) * 400 + i);
  for (int b = 0; b < kBlocks; ++b) ASSERT_TRUE(audio_submit(blocks[b], sizeof(blocks[b]), blocks[b]));
  ASSERT_TRUE(nx::test::wait_until([] { return finished() == kBlocks; }));
  EXPECT_EQ(audio_queued(), 0u);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (int b = 0; b < kBlocks; ++b) EXPECT_EQ(g_finished[b], blocks[b]);
  }
  // The device writes silence after the blocks; once enough has followed, every block
  // of ours has left SDL's file buffer.
  std::string raw;
  ASSERT_TRUE(nx::test::wait_until([&] {
    raw = nx::test::read_file(file);
    size_t n = raw.size() / (kBlock * 2);
    int seen = 0;
    for (size_t i = 0; i < n; ++i) {
      const std::int16_t* s = reinterpret_cast<const std::int16_t*>(raw.data()) + i * kBlock;
      if (s[0] != 0) ++seen;
      else if (seen == kBlocks) return i + 8 < n;  // well past the last block
    }
    return false;
  }));
  size_t n = raw.size() / (kBlock * 2);
  int next = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::int16_t* s = reinterpret_cast<const std::int16_t*>(raw.data()) + i * kBlock;
    bool silent = true;
    for (int k = 0; k < kBlock; ++k) silent = silent && s[k] == 0;
    if (silent) continue;
    ASSERT_LT(next, kBlocks) << "block " << i;
    for (int k = 0; k < kBlock; ++k) {
      int expect = int(std::nearbyint(blocks[next][k] * 0.25f));
      ASSERT_EQ(s[k], expect) << "block " << next << " sample " << k;
    }
    ++next;
  }
  EXPECT_EQ(next, kBlocks);
}

TEST(AudioDevice, StaysShut) {
  EXPECT_FALSE(audio_open(on_done, 2));
  EXPECT_FALSE(audio_open(on_done, 6));
  std::int16_t block[kBlock] = {1};
  EXPECT_FALSE(audio_submit(block, sizeof(block), block));
  EXPECT_EQ(audio_queued(), 0u);
  EXPECT_EQ(finished(), 0u);
}

}  // namespace
}  // namespace nx::plat
