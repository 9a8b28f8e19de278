// The host mix of the audio renderer: the channel layouts, the block taking and the
// ring's drop and re-prime rules over a stand-in output.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "services/hle_audio_mix.h"
#include "tests/support/child.h"

namespace nx::audio {
namespace {

// Six constant inputs of 240 samples.
struct Inputs {
  s32 data[6][kFrames] = {};
  // Rows past the vector's size stay zero, so a two-value list leaves C, LFE and the rears silent.
  explicit Inputs(const std::vector<s32>& v) {
    for (size_t k = 0; k < v.size(); ++k)
      for (int f = 0; f < kFrames; ++f) data[k][f] = v[k];
  }
  // Each role points into its own row. With single, role 1 aliases row 0, so FR carries the FL
  // values and the FR row is ignored.
  SinkInputs view(bool surround, bool single = false) const {
    SinkInputs in{};
    for (int k = 0; k < 6; ++k) in.role[k] = data[k];
    if (single) in.role[1] = data[0];
    in.surround = surround;
    return in;
  }
};

struct MixCase {
  const char* name;
  // Mode 0 is the stereo mix, mode 1 the mono average, and mode 2 the one the six-channel cases
  // use. Separation is a percentage: 100 keeps the sides apart and 0 gives both the mean.
  int channels, mode, separation;
  bool surround, single;
  std::vector<s32> inputs;  // FL FR C LFE RL RR
  s32 before;               // every mix word before the sink is added
  std::vector<s32> expect;  // one frame
};

TEST(AudioMix, ChannelLayouts) {
  // Separation 50 on {1000, 0} gives mid 500 and side 500 * 50 / 100 = 250, so {750, 250}. On {-3,
  // 0}, mid and side are both -3 / 2 = -1, and -1 * 50 / 100 truncates to 0, so {-1, -1}. A
  // surround centre of 1000 adds 1000 * 707 / 1000 = 707 to both sides, each rear adds only to its
  // own side, and LFE is dropped.
  const MixCase cases[] = {
      {"stereo", 2, 0, 100, false, false, {1000, -300}, 0, {1000, -300}},
      {"separation 50", 2, 0, 50, false, false, {1000, 0}, 0, {750, 250}},
      {"separation 0", 2, 0, 0, false, false, {1000, 0}, 0, {500, 500}},
      {"separation truncates toward zero", 2, 0, 50, false, false, {-3, 0}, 0, {-1, -1}},
      {"mono", 2, 1, 100, false, false, {1000, 0}, 0, {500, 500}},
      {"mono ignores separation", 2, 1, 0, false, false, {1000, 200}, 0, {600, 600}},
      {"surround centre folds to both", 2, 0, 100, true, false, {0, 0, 1000, 0, 0, 0}, 0, {707, 707}},
      {"surround rears fold to their side", 2, 0, 100, true, false, {0, 0, 0, 500, 1000, -1000}, 0,
       {707, -707}},
      {"downmixed sink uses the fronts only", 2, 0, 100, false, false, {10, 20, 1000, 1000, 1000, 1000}, 0,
       {10, 20}},
      {"single input feeds both", 2, 0, 100, false, true, {600, 99}, 0, {600, 600}},
      {"adds to what is mixed", 2, 0, 100, false, false, {5, 6}, 100, {105, 106}},
      {"stereo saturates high", 2, 0, 100, false, false, {1000, 1000}, INT_MAX - 10, {INT_MAX, INT_MAX}},
      {"stereo saturates low", 2, 0, 100, false, false, {-1000, -1000}, INT_MIN + 10, {INT_MIN, INT_MIN}},
      {"six channels take the six inputs", 6, 2, 100, true, false, {1, 2, 3, 4, 5, 6}, 0, {1, 2, 3, 4, 5, 6}},
      {"six channels, stereo input", 6, 2, 100, false, false, {7, 8, 9, 9, 9, 9}, 0, {7, 8, 0, 0, 0, 0}},
      {"six channels, single input", 6, 2, 100, false, true, {7, 8}, 0, {7, 7, 0, 0, 0, 0}},
      {"six channels saturate", 6, 2, 100, true, false, {1000, -1000, 0, 0, 0, 0}, INT_MAX - 1,
       {INT_MAX, INT_MAX - 1001, INT_MAX - 1, INT_MAX - 1, INT_MAX - 1, INT_MAX - 1}},
  };
  for (const MixCase& t : cases) {
    SCOPED_TRACE(t.name);
    auto c = std::make_unique<Capture>();
    // Every word holds before, not only the frames that get written, so the check past the stereo
    // frames has a known value.
    for (s32& w : c->mix) w = t.before;
    Inputs in(t.inputs);
    mix_sink(*c, in.view(t.surround, t.single), t.channels, t.mode, t.separation);
    EXPECT_TRUE(c->mixed);
    // Frame f, channel ch sits at f * channels + ch in the interleaved mix.
    for (int f : {0, 1, kFrames - 1})
      for (int ch = 0; ch < t.channels; ++ch) EXPECT_EQ(c->mix[f * t.channels + ch], t.expect[ch]) << f << "/" << ch;
    if (t.channels == 2) {
      // Stereo writes only words 0 to 2 * kFrames - 1, so the next word must keep its old value.
      EXPECT_EQ(c->mix[2 * kFrames], t.before) << "past the stereo frames";
    }
  }
}

TEST(AudioMix, TakeClampsZeroesAndCounts) {
  auto c = std::make_unique<Capture>();
  c->mix[0] = 40000;
  c->mix[1] = -40000;
  c->mix[2] = 123;
  c->mixed = true;
  // take_block clamps each mix word to the s16 range into building, zeroes the mix and clears
  // mixed. It answers true for this block because it has sound.
  EXPECT_TRUE(take_block(*c, 2, 0));
  EXPECT_FALSE(c->mixed);
  EXPECT_EQ(c->building[0], 32767);
  EXPECT_EQ(c->building[1], -32768);
  EXPECT_EQ(c->building[2], 123);
  EXPECT_EQ(c->building[3], 0);
  for (int i = 0; i < 2 * kFrames; ++i) ASSERT_EQ(c->mix[i], 0) << i;
  // peak is the largest magnitude after clamping: -40000 becomes -32768, which has magnitude
  // 32768.
  EXPECT_EQ(c->peak, 32768);
  EXPECT_EQ(c->silent, 0u);
  // The first take zeroed the mix, so this block is silent. It answers false and counts in silent,
  // while taken counts both takes.
  EXPECT_FALSE(take_block(*c, 2, 0));
  EXPECT_EQ(c->silent, 1u);
  EXPECT_EQ(c->taken, 2u);
}

TEST(AudioMix, StatisticsResetEvery2000Blocks) {
  auto c = std::make_unique<Capture>();
  c->dropped = 5;
  c->underruns = 2;
  // One take short of kStatsEvery, the counters keep running.
  for (int i = 0; i < kStatsEvery - 1; ++i) take_block(*c, 2, 0);
  EXPECT_EQ(c->silent, u64(kStatsEvery - 1));
  EXPECT_EQ(c->dropped, 5u);
  // The kStatsEvery-th take resets silent, dropped and underruns together.
  take_block(*c, 2, 0);
  EXPECT_EQ(c->silent, 0u);
  EXPECT_EQ(c->dropped, 0u);
  EXPECT_EQ(c->underruns, 0u);
}

// The stand-in output: what was submitted, a settable device queue, refusals.
struct StandIn {
  // The state is static because OutputPort carries only two function pointers. The constructor
  // clears it so each test starts fresh.
  static inline std::vector<const void*> submitted;
  static inline std::vector<s16> first_samples;
  static inline u32 queued_now = 0;
  static inline bool refuse = false;
  // The queue passes each block as its own context. A block is kFrames stereo frames of 2-byte
  // samples. A refusal returns before anything is recorded.
  static bool submit(const void* data, u64 bytes, void* context) {
    EXPECT_EQ(data, context);
    EXPECT_EQ(bytes, 2u * kFrames * 2);
    if (refuse) return false;
    submitted.push_back(context);
    first_samples.push_back(*static_cast<const s16*>(data));
    return true;
  }
  static u32 queued() { return queued_now; }
  static OutputPort port() { return {submit, queued}; }
  StandIn() {
    submitted.clear();
    first_samples.clear();
    queued_now = 0;
    refuse = false;
  }
};

// Stamps sample 0 so that first_samples shows which block went out.
void queue_value(Capture& c, s16 v, const OutputPort& out) {
  c.building[0] = v;
  queue_block(c, 2, out);
}

TEST(AudioQueueRules, PrimesWithFourThenStreamsAndRePrimesAfterAnUnderrun) {
  StandIn out;
  auto c = std::make_unique<Capture>();
  // A fresh Capture primes: the first three blocks wait in pending and none reaches the device.
  for (s16 v = 1; v <= 3; ++v) queue_value(*c, v, out.port());
  EXPECT_TRUE(out.submitted.empty());
  EXPECT_EQ(c->pending.size(), 3u);
  queue_value(*c, 4, out.port());
  EXPECT_EQ(out.first_samples, (std::vector<s16>{1, 2, 3, 4}));
  EXPECT_EQ(out.submitted.front(), c->blocks[0]) << "block 0 is taken first";
  EXPECT_EQ(c->underruns, 0u);
  // A device with blocks queued takes each block at once.
  StandIn::queued_now = 4;
  queue_value(*c, 5, out.port());
  EXPECT_EQ(out.submitted.size(), 5u);
  // The device ran dry: that block and the next two are held, the fourth sends all.
  StandIn::queued_now = 0;
  // The underrun is counted once, by the first block that finds the device empty, and not again
  // while re-priming.
  for (s16 v = 6; v <= 8; ++v) queue_value(*c, v, out.port());
  EXPECT_EQ(out.submitted.size(), 5u);
  EXPECT_EQ(c->underruns, 1u);
  queue_value(*c, 9, out.port());
  EXPECT_EQ(out.first_samples, (std::vector<s16>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(c->underruns, 1u);
  EXPECT_TRUE(c->pending.empty());
}

TEST(AudioQueueRules, DropsWhenTheDeviceIsFarAheadOrTheRingIsEmpty) {
  StandIn out;
  auto c = std::make_unique<Capture>();
  StandIn::queued_now = 10;
  queue_value(*c, 1, out.port());
  queue_value(*c, 2, out.port());
  EXPECT_EQ(c->pending.size(), 2u);
  queue_value(*c, 3, out.port());  // 2 + 10 > 11
  EXPECT_EQ(c->dropped, 1u);
  EXPECT_EQ(c->pending.size(), 2u);

  auto d = std::make_unique<Capture>();
  StandIn::queued_now = 1;
  // With priming off and one block on the device, each block goes out and holds its ring slot
  // until it is returned.
  d->repriming = false;
  for (int i = 0; i < kRingBlocks; ++i) queue_value(*d, s16(i), out.port());
  EXPECT_EQ(d->dropped, 0u);
  queue_value(*d, 99, out.port());  // no block was returned
  EXPECT_EQ(d->dropped, 1u);
  // Returning block 3's buffer frees its slot, so the next block is sent without a drop.
  EXPECT_TRUE(return_block(*d, out.submitted[3]));
  queue_value(*d, 100, out.port());
  EXPECT_EQ(d->dropped, 1u);
  EXPECT_EQ(out.submitted.back(), out.submitted[3]) << "the returned block is reused";
}

TEST(AudioQueueRules, ARefusedBlockReturnsToTheRing) {
  StandIn out;
  auto c = std::make_unique<Capture>();
  StandIn::refuse = true;
  // The fourth block sends all four. Each refusal puts its block back on free_list and counts a
  // drop.
  for (s16 v = 1; v <= 4; ++v) queue_value(*c, v, out.port());
  EXPECT_EQ(c->free_list.size(), size_t(kRingBlocks));
  EXPECT_EQ(c->dropped, 4u);
  EXPECT_TRUE(c->pending.empty());
}

TEST(AudioQueueRules, OnlyRingBlocksReturn) {
  auto c = std::make_unique<Capture>();
  s16 other[4];
  // Only addresses inside blocks are accepted. A foreign buffer and the address one past the
  // array's end are refused.
  EXPECT_FALSE(return_block(*c, other));
  EXPECT_FALSE(return_block(*c, reinterpret_cast<const char*>(c->blocks) + sizeof(c->blocks)));
  c->free_list.clear();
  // An address inside a block maps to that block's index: 10 bytes into block 5 gives 5.
  EXPECT_TRUE(return_block(*c, reinterpret_cast<const char*>(c->blocks[5]) + 10));
  EXPECT_EQ(c->free_list, std::vector<s32>{5});
}

TEST(AudioDump, TenSecondsFromTheFirstSoundBlock) {
  nx::test::TempDir dir;
  std::string path = dir / "dump.wav";
  auto c = std::make_unique<Capture>();
  take_block(*c, 2, 0);
  dump_block(*c, 2, false, path);
  EXPECT_TRUE(c->dump.empty()) << "leading silence is not recorded";
  std::vector<s16> expect;
  // 2000 blocks of kFrames stereo frames make 480000 frames, ten seconds at 48000 Hz. The file
  // appears only after the last block is taken.
  for (int b = 0; b < 2000; ++b) {
    c->mix[0] = b;  // block 0 is silent but follows the first sound: it is recorded
    c->mix[1] = (b == 0) ? 1 : -b;
    bool sound = take_block(*c, 2, 0);
    dump_block(*c, 2, sound, path);
    expect.insert(expect.end(), c->building, c->building + 2 * kFrames);
    if (b < 1999) {
      EXPECT_FALSE(nx::test::file_exists(path)) << b;
    }
  }
  std::string wav = nx::test::read_file(path);
  ASSERT_EQ(wav.size(), 44u + 960000u * 2);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(36, 4), "data");
  auto u32_at = [&](size_t o) { u32 v; memcpy(&v, wav.data() + o, 4); return v; };
  // The RIFF size is the data size plus the 36 header bytes that follow it. The byte rate is 48000
  // frames times 2 channels times 2 bytes.
  EXPECT_EQ(u32_at(4), 960000u * 2 + 36);
  EXPECT_EQ(u32_at(24), 48000u);
  EXPECT_EQ(u32_at(28), 48000u * 4);
  EXPECT_EQ(u32_at(40), 960000u * 2);
  EXPECT_EQ(memcmp(wav.data() + 44, expect.data(), expect.size() * 2), 0);
  // Written once.
  nx::test::write_file(path, "x");
  c->mix[0] = 5;
  // A further block with sound neither reopens nor rewrites the file.
  dump_block(*c, 2, take_block(*c, 2, 0), path);
  EXPECT_EQ(nx::test::read_file(path), "x");
}

}  // namespace
}  // namespace nx::audio
