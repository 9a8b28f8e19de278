// What the capture reads of guest memory: only readable words and inputs, and a
// command walk that cannot stand still.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/memory.h"
#include "services/hle_audio_device.h"
#include "tests/audio_guest/audio_game.h"

namespace nx::test {
namespace {

template <class T>
void put(u64 addr, T v) {
  std::memcpy(reinterpret_cast<void*>(addr), &v, sizeof(T));
}

// A processor of `count` commands: one device sink of `size` bytes over `buffers`.
u64 make_run(u64 buffers, u32 inputs, s16 size, u32 count) {
  u64 list = kernel_alloc(0x1000, 0x1000);
  u64 p = list + 0x20;
  put<u32>(p, 0xCAFEBABE);
  put<u8>(p + 4, 1);
  put<u8>(p + 5, 19);
  put<s16>(p + 6, size);
  put<u64>(p + 0x128, buffers);
  put<u32>(p + 0x130, inputs);
  for (int k = 0; k < 6; ++k) put<s16>(p + 0x134 + 2 * k, s16(k));
  if (size >= 8) std::memcpy(reinterpret_cast<void*>(p + size), reinterpret_cast<void*>(p), 0x140);
  u64 proc = kernel_alloc(0x40, 0x40);
  put<u64>(proc, list);
  put<u32>(proc + 0x1c, count);
  put<u32>(proc + 0x20, 240);
  put<u32>(proc + 0x28, 48000);
  return proc;
}

TEST(AudioCapture, AShortCommandEndsTheWalk) {
  load_audio_game();
  u64 buffers = kernel_alloc(6 * 960, 0x1000);
  audio::Run run;
  // A size of 0 would read the same sink three times.
  ASSERT_TRUE(audio::read_run(make_run(buffers, 2, 0, 3), 2, run));
  EXPECT_EQ(run.nsinks, 1);
  ASSERT_TRUE(audio::read_run(make_run(buffers, 2, 0x140, 2), 2, run));
  EXPECT_EQ(run.nsinks, 2) << "a whole-sized command steps on";
  EXPECT_EQ(run.sinks[0].role[0], reinterpret_cast<const s32*>(buffers));
  EXPECT_EQ(run.sinks[0].role[1], reinterpret_cast<const s32*>(buffers + 960));
}

TEST(AudioCapture, ADownmixMakesLaterSinksStereo) {
  load_audio_game();
  u64 buffers = kernel_alloc(6 * 960, 0x1000);
  u64 proc = make_run(buffers, 6, 0x140, 2);
  audio::Run run;
  ASSERT_TRUE(audio::read_run(proc, 2, run));
  ASSERT_EQ(run.nsinks, 2);
  EXPECT_TRUE(run.sinks[0].surround && run.sinks[1].surround);
  // The second command becomes an enabled downmix: the sink after it is stereo.
  u64 second = *reinterpret_cast<u64*>(proc) + 0x20 + 0x140;
  put<u8>(second + 5, 17);
  put<s16>(second + 6, 0x10);
  std::memcpy(reinterpret_cast<void*>(second + 0x10), reinterpret_cast<void*>(second - 0x140), 0x140);
  put<u32>(proc + 0x1c, 3);
  ASSERT_TRUE(audio::read_run(proc, 2, run));
  ASSERT_EQ(run.nsinks, 2);
  EXPECT_TRUE(run.sinks[0].surround);
  EXPECT_FALSE(run.sinks[1].surround);
  // A disabled downmix changes nothing.
  put<u8>(second + 4, 0);
  ASSERT_TRUE(audio::read_run(proc, 2, run));
  EXPECT_TRUE(run.sinks[1].surround);
}

TEST(AudioCapture, UnreadableInputsReadAsSilence) {
  load_audio_game();
  audio::Run run;
  ASSERT_TRUE(audio::read_run(make_run(guest_audio::kUnreadable, 6, 0x140, 1), 2, run));
  ASSERT_EQ(run.nsinks, 1);
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < 240; ++i) ASSERT_EQ(run.sinks[0].role[k][i], 0) << k;
  // An unreadable processor is no run.
  EXPECT_FALSE(audio::read_run(guest_audio::kUnreadable, 2, run));
}

TEST(AudioCapture, ImplementationSearchReadsOnlyReadableWords) {
  load_audio_game();
  constexpr u64 kPoint = 0x4000123450;
  u64 handle = kernel_alloc(64, 64);
  u64 middle = kernel_alloc(64, 64);
  u64 obj = kernel_alloc(0x400, 64);
  put<u64>(obj, kPoint);
  u64* h = reinterpret_cast<u64*>(handle);
  h[0] = guest_audio::kUnreadable;
  h[1] = obj + 4;  // misaligned
  h[2] = middle;
  reinterpret_cast<u64*>(middle)[0] = guest_audio::kUnreadable;
  reinterpret_cast<u64*>(middle)[5] = obj;
  EXPECT_EQ(audio::find_renderer_impl(handle, kPoint), obj);
  h[2] = 0;
  EXPECT_EQ(audio::find_renderer_impl(handle, kPoint), 0u);
  h[3] = obj;  // a direct word wins
  EXPECT_EQ(audio::find_renderer_impl(handle, kPoint), obj);
  EXPECT_EQ(audio::find_renderer_impl(guest_audio::kUnreadable, kPoint), 0u);
}

}  // namespace
}  // namespace nx::test
