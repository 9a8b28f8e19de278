// The host output's block queue: what the device pulls, with the master gain.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/os/audio/audio_queue.h"
#include "platform/os/settings/pc_settings.h"

namespace nx::plat {
namespace {

// Its elements serve only as distinct context pointers.
int tag[100];

TEST(AudioOutputQueue, PullsBlocksInOrderAcrossPullsAndReportsEachOnce) {
  AudioQueue q;
  std::vector<std::int16_t> a{1, 2, 3, 4}, b{5, 6};
  // push takes a byte count, so 8 bytes are the four samples of a.
  ASSERT_TRUE(q.push(a.data(), 8, &tag[0]));
  ASSERT_TRUE(q.push(b.data(), 4, &tag[1]));
  EXPECT_EQ(q.queued(), 2u);
  a[0] = 99;  // the queue holds its own copy
  void* done[AudioQueue::kCapacity];
  std::int16_t out[3];
  // pull fills the samples asked for and answers how many blocks it finished, writing their
  // contexts to done. Three samples leave a unfinished.
  EXPECT_EQ(q.pull(out, 3, 1.0f, done), 0u);
  EXPECT_EQ(std::vector<std::int16_t>(out, out + 3), (std::vector<std::int16_t>{1, 2, 3}));
  std::int16_t out2[5] = {7, 7, 7, 7, 7};
  // The rest of a and all of b fill four of the five samples, the fifth is zero, and both contexts
  // are reported in push order.
  ASSERT_EQ(q.pull(out2, 5, 1.0f, done), 2u);
  EXPECT_EQ(done[0], &tag[0]);
  EXPECT_EQ(done[1], &tag[1]);
  EXPECT_EQ(std::vector<std::int16_t>(out2, out2 + 5), (std::vector<std::int16_t>{4, 5, 6, 0, 0}));
  EXPECT_EQ(q.queued(), 0u);
  // An empty queue writes silence and finishes nothing.
  EXPECT_EQ(q.pull(out2, 5, 1.0f, done), 0u);
  EXPECT_EQ(out2[0], 0);
}

TEST(AudioOutputQueue, AnEmptyBlockFinishesAtTheNextPull) {
  AudioQueue q;
  // A zero-byte block has no samples but is still reported, at the next pull.
  ASSERT_TRUE(q.push(nullptr, 0, &tag[2]));
  void* done[AudioQueue::kCapacity];
  std::int16_t out[2];
  EXPECT_EQ(q.pull(out, 2, 1.0f, done), 1u);
  EXPECT_EQ(done[0], &tag[2]);
}

TEST(AudioOutputQueue, AFullQueueRefusesAndCountsNothing) {
  AudioQueue q;
  std::int16_t s[2] = {1, 2};
  for (size_t i = 0; i < AudioQueue::kCapacity; ++i) ASSERT_TRUE(q.push(s, 4, &tag[i]));
  EXPECT_FALSE(q.push(s, 4, &tag[99]));
  EXPECT_EQ(q.queued(), AudioQueue::kCapacity);
  void* done[AudioQueue::kCapacity];
  std::vector<std::int16_t> out(2 * AudioQueue::kCapacity + 2);
  EXPECT_EQ(q.pull(out.data(), out.size(), 1.0f, done), AudioQueue::kCapacity);
  EXPECT_EQ(done[AudioQueue::kCapacity - 1], &tag[AudioQueue::kCapacity - 1]);
}

TEST(AudioOutputQueue, GainFollowsTheVolumeWithSaturation) {
  // In these cases, volumes below 100 scale by (volume/100) squared: 70 gives 0.49 and 50 gives
  // 0.25. Volume 150 turns 1001 into 1501.5, rounded to 1502. Results clip to the s16 range, and
  // mute or volume 0 give silence.
  struct Case {
    int volume;
    bool muted;
    std::int16_t in, out;
  } cases[] = {
      {100, false, 12345, 12345}, {100, false, -32768, -32768}, {70, false, 10000, 4900},
      {50, false, -1000, -250},   {200, false, 20000, 32767},   {200, false, -20000, -32768},
      {150, false, 1001, 1502},   {100, true, 12345, 0},        {0, false, 32767, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.volume << (c.muted ? " muted " : " ") << c.in);
    // It is preset to 1, so an expected 0 proves apply_gain wrote the sample.
    std::int16_t out = 1;
    apply_gain(&out, &c.in, 1, master_volume_gain(c.volume, c.muted));
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace nx::plat
