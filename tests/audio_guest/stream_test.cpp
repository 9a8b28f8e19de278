// The audio output stream: buffers come back in order, on the device (at most four
// on it at once) or on the timer without one; and the device queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/audio/audio.h"
#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "services/hle_audio.h"
#include "tests/audio_guest/audio_game.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

namespace nx::test {
namespace {

// Each constant is a mangled guest function name that guest_call takes as the function to call,
// followed by its u64 arguments.
constexpr const char* kInitOutParameter = "_ZN2nn5audio27InitializeAudioOutParameterEPNS0_17AudioOutParameterE";
constexpr const char* kOpenDefault =
    "_ZN2nn5audio19OpenDefaultAudioOutEPNS0_8AudioOutEPNS_2os11SystemEventERKNS0_17AudioOutParameterE";
constexpr const char* kStart = "_ZN2nn5audio13StartAudioOutEPNS0_8AudioOutE";
constexpr const char* kStop = "_ZN2nn5audio12StopAudioOutEPNS0_8AudioOutE";
constexpr const char* kSetInfo = "_ZN2nn5audio21SetAudioOutBufferInfoEPNS0_14AudioOutBufferEPvmm";
constexpr const char* kDataPointer = "_ZN2nn5audio28GetAudioOutBufferDataPointerEPKNS0_14AudioOutBufferE";
constexpr const char* kAppend = "_ZN2nn5audio20AppendAudioOutBufferEPNS0_8AudioOutEPNS0_14AudioOutBufferE";
constexpr const char* kReleased = "_ZN2nn5audio25GetReleasedAudioOutBufferEPNS0_8AudioOutE";
constexpr const char* kNotification = "_ZN2nn5audio39AcquireAudioDeviceNotificationForOutputEPNS_2os11SystemEventE";
constexpr const char* kListNames = "_ZN2nn5audio25ListAudioOutputDeviceNameEPNS0_15AudioDeviceNameEi";
constexpr const char* kActiveName = "_ZN2nn5audio30GetActiveAudioOutputDeviceNameEPNS0_15AudioDeviceNameE";
constexpr const char* kSetVolume = "_ZN2nn5audio26SetAudioDeviceOutputVolumeEPKNS0_15AudioDeviceNameEf";
constexpr const char* kChannelCount = "_ZN2nn5audio41GetActiveAudioDeviceChannelCountForOutputEv";
constexpr const char* kListIns = "_ZN2nn5audio12ListAudioInsEPNS0_11AudioInInfoEi";
constexpr const char* kOpenIn = "_ZN2nn5audio11OpenAudioInEPNS0_7AudioInEPKcRKNS0_16AudioInParameterE";
constexpr const char* kInitInParameter = "_ZN2nn5audio26InitializeAudioInParameterEPNS0_16AudioInParameterE";

constexpr u64 kBufferBytes = 3840;  // 960 stereo frames, 20 ms
// Only 12 buffers are appended in the device test, but records and samples are allocated for 64.
// That leaves room for the indices 20 to 22 used by the unreadable-buffer test.
constexpr int kBuffers = 12;

// These hold guest addresses of the output object, its system event, the 24-byte buffer records
// and the sample blocks. state is the event's shared state, so tests can read and set its signaled
// flag directly.
struct Stream {
  u64 out = 0, event = 0, records = 0, samples = 0;
  std::shared_ptr<EventState> state;
};

// The function-local static opens the output once, on the first call. Every test in the process
// then shares that one started or stopped stream. EXPECT failures during opening are reported
// under whichever test called first.
Stream& stream() {
  static Stream s = [] {
    load_audio_game();
    Stream s;
    s.out = kernel_alloc(64, 64);
    s.event = kernel_alloc(64, 64);
    s.records = kernel_alloc(24 * 64, 64);
    s.samples = kernel_alloc(kBufferBytes * 64, 0x1000);
    u64 param = kernel_alloc(16, 16);
    std::memset(reinterpret_cast<void*>(param), 0xFF, 8);
    EXPECT_EQ(guest_call(kInitOutParameter, {param}), 0u);
    EXPECT_EQ(*reinterpret_cast<u64*>(param), 0u);
    EXPECT_EQ(guest_call(kOpenDefault, {s.out, s.event, param}), 0u);
    EXPECT_EQ(*reinterpret_cast<u64*>(s.out), 0xA0D10u);
    u32 h[2];
    // The two event handles are read as two u32 values at offset 0x14 of the event object. Both
    // must resolve to a KEvent, and only the first one's state is kept.
    std::memcpy(h, reinterpret_cast<const void*>(s.event + 0x14), 8);
    auto e = handle_get_as<KEvent>(h[0]);
    EXPECT_TRUE(e && handle_get_as<KEvent>(h[1]));
    if (e) s.state = e->state;
    // i % 30011 + 1 stays within 1 to 30011; for example i = 30011 gives 1. No sample is ever
    // zero, so no block of played data can look silent.
    for (u64 i = 0; i < kBufferBytes * 64 / 2; ++i)
      reinterpret_cast<s16*>(s.samples)[i] = s16(i % 30011 + 1);  // never a silent block
    return s;
  }();
  return s;
}

// Records are 24 bytes apart: record(3) is records + 72.
u64 record(int i) { return stream().records + 24 * u64(i); }

// The guest helper receives the output object, the record and sample block at index first, the
// count, and the per-buffer size.
void append(int first, int count) {
  Stream& s = stream();
  guest_call("audio_guest_append", {s.out, record(first), u64(count), s.samples + kBufferBytes * first, kBufferBytes});
}

// Polls the released buffers until `count` came back; their order and times.
std::vector<std::pair<u64, u64>> take_released(int count) {
  std::vector<std::pair<u64, u64>> got;
  // Each pass drains every buffer released so far, stamping each with the time it was seen, until
  // a release call returns 0. wait_until repeats the passes until count have arrived. More than
  // count can come back, which the callers' size assertions catch.
  wait_until([&] {
    while (u64 b = guest_call(kReleased, {stream().out})) got.push_back({b, plat::monotonic_ns()});
    return int(got.size()) >= count;
  });
  return got;
}

TEST(AudioStream, DeviceReleasesInOrderWithAtMostFourOnTheDevice) {
  const char* file = std::getenv("SDL_DISKAUDIOFILE");
  if (!file) GTEST_SKIP() << "runs in the entries with the disk driver";
  // Removing the file first keeps output from an earlier run out of the comparison below.
  std::remove(file);
  int channels = std::getenv("AUDIO_STREAM_SIX") ? 6 : 2;
  set_audio_output(channels == 6 ? 2 : 0, 100);
  Stream& s = stream();
  std::atomic<bool> done{false};
  std::atomic<u32> most{0};
  // The watcher samples the device's queued count every 200 µs and keeps the maximum. A peak
  // shorter than that interval can go unseen.
  std::thread watch([&] {
    while (!done) {
      u32 q = plat::audio_queued();
      if (q > most) most = q;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The stream is started before any buffer is appended.
  EXPECT_EQ(guest_call(kStart, {s.out}), 0u);
  append(0, kBuffers);
  auto got = take_released(kBuffers);
  done = true;
  watch.join();
  ASSERT_EQ(got.size(), size_t(kBuffers));
  for (int i = 0; i < kBuffers; ++i) EXPECT_EQ(got[i].first, record(i)) << i;
  EXPECT_LE(most.load(), 4u);
  EXPECT_FALSE(s.state->signaled.load()) << "taking the last released buffer clears the event";

  // The file: the buffers' frames in order, in the first two channels, between silence.
  const size_t block = 240 * size_t(channels);
  // Each block is 240 frames of all channels. Expected data is the 11520 source frames (12 × 3840
  // / 4), widened with zeros in channels 2 to 5 when six are played.
  const s16* src = reinterpret_cast<const s16*>(s.samples);
  const size_t frames = kBuffers * kBufferBytes / 4;
  std::vector<s16> expect;
  for (size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) expect.push_back(c < 2 ? src[f * 2 + c] : 0);
  std::vector<s16> played;
  // The file is reread until all the data has played and at least four silent blocks have followed
  // it. Silent blocks before or between data blocks are dropped. Because source samples are never
  // zero, a data block cannot be taken for silence.
  ASSERT_TRUE(wait_until([&] {
    auto blocks = file_blocks(file, block);
    played.clear();
    size_t after = 0;
    for (auto& b : blocks) {
      if (silent(b)) {
        if (played.size() >= expect.size()) ++after;
        continue;
      }
      played.insert(played.end(), b.begin(), b.end());
    }
    return played.size() >= expect.size() && after >= 4;
  }));
  EXPECT_TRUE(played == expect);
}

TEST(AudioStream, TimerPacesReleasesWithoutADevice) {
  if (std::getenv("SDL_DISKAUDIOFILE")) GTEST_SKIP() << "runs in the entry without a device";
  Stream& s = stream();
  EXPECT_EQ(guest_call(kStart, {s.out}), 0u);
  u64 t0 = plat::monotonic_ns();
  append(0, 6);
  auto got = take_released(6);
  ASSERT_EQ(got.size(), 6u);
  // Buffer i must be seen no earlier than t0 + 20 ms × (i + 1) minus 50 ms. For i = 5, that means
  // at or after t0 + 70 ms.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(got[i].first, record(i)) << i;
    // 20 ms a buffer, from at most 50 ms in the past.
    EXPECT_GE(got[i].second + 50'000'000, t0 + 20'000'000 * u64(i + 1)) << i;
  }

  // Stopped, appended buffers wait; started again, they play.
  guest_call(kStop, {s.out});
  // While stopped, the 100 ms wait is five buffers' worth of time, yet none may come back.
  append(6, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(guest_call(kReleased, {s.out}), 0u);
  guest_call(kStart, {s.out});
  got = take_released(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, record(6));
  EXPECT_EQ(got[1].first, record(7));

  // Nothing released: 0, the event as it was.
  s.state->signaled = true;
  // The flag is set by hand before the call, to show that an empty release call leaves it
  // untouched. It is cleared again afterwards for whatever runs next on the shared stream.
  EXPECT_EQ(guest_call(kReleased, {s.out}), 0u);
  EXPECT_TRUE(s.state->signaled.load());
  s.state->signaled = false;
}

TEST(AudioStream, BuffersItCannotReadComeBackUnplayed) {
  if (std::getenv("SDL_DISKAUDIOFILE")) GTEST_SKIP() << "runs in the entry without a device";
  Stream& s = stream();
  guest_call(kStart, {s.out});
  // More bytes than the buffer holds, then samples in no readable memory, then a good one.
  guest_call(kSetInfo, {record(20), s.samples, 100, kBufferBytes});
  // The arguments are the record, the data pointer, the buffer size and the data size. Record 20
  // claims 3840 data bytes in a buffer of 100.
  guest_call(kSetInfo, {record(21), guest_audio::kUnreadable, kBufferBytes, kBufferBytes});
  guest_call(kSetInfo, {record(22), s.samples, kBufferBytes, kBufferBytes});
  // The data pointer is stored as given, even when it points at no readable memory.
  EXPECT_EQ(guest_call(kDataPointer, {record(21)}), guest_audio::kUnreadable);
  // Each append returns 1, whatever the buffer holds. All three then come back in append order.
  for (int i = 20; i < 23; ++i) EXPECT_EQ(guest_call(kAppend, {s.out, record(i)}), 1u);
  auto got = take_released(3);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].first, record(20 + i));
}

TEST(AudioDeviceQueries, AnswerAsTheConsoleDoes) {
  load_audio_game();
  u64 name = kernel_alloc(512, 64);
  std::memset(reinterpret_cast<void*>(name), 'x', 512);
  EXPECT_EQ(guest_call(kListNames, {name, 0}), 0u);
  EXPECT_EQ(*reinterpret_cast<char*>(name), 'x');
  EXPECT_EQ(guest_call(kListNames, {name, 3}), 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "AudioTvOutput");
  EXPECT_EQ(reinterpret_cast<char*>(name)[255], 0);
  EXPECT_EQ(reinterpret_cast<char*>(name)[256], 'x');
  std::memset(reinterpret_cast<void*>(name), 'x', 512);
  EXPECT_EQ(guest_call(kActiveName, {name}), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "AudioTvOutput");
  EXPECT_EQ(guest_call(kSetVolume, {name}), 0u);
  for (auto [mode, channels] : {std::pair{0, 2u}, {1, 2u}, {2, 6u}}) {
    set_audio_output(mode, 100);
    EXPECT_EQ(guest_call(kChannelCount), channels) << mode;
  }
  set_audio_output(0, 100);
  EXPECT_EQ(guest_call(kListIns, {name, 4}), 0u);
  EXPECT_EQ(guest_call(kOpenIn, {name, name, name}), 0x299u);
  u64 param = kernel_alloc(16, 16);
  std::memset(reinterpret_cast<void*>(param), 0xAB, 16);
  EXPECT_EQ(guest_call(kInitInParameter, {param}), 0u);
  EXPECT_EQ(*reinterpret_cast<u8*>(param), 0xAB);

  u64 event = kernel_alloc(64, 64);
  EXPECT_EQ(guest_call(kNotification, {event}), 0u);
  u32 h[2];
  std::memcpy(h, reinterpret_cast<const void*>(event + 0x14), 8);
  auto a = handle_get_as<KEvent>(h[0]), b = handle_get_as<KEvent>(h[1]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->state, b->state);
  EXPECT_FALSE(a->state->signaled.load());
}

}  // namespace
}  // namespace nx::test
