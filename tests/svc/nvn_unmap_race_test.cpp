// Guest memory unmapped by one guest thread while an NVN entry point on another reads
// what it checked: the unmap waits until the call is done with it, so each call records
// (or answers) the whole of what it read or, when the unmap came first, refuses it; the
// host never faults. Each entry point races NX_RACE_ROUNDS rounds (200 unless set, 20
// under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_command_buffer.h"
#include "nvn/front/nvn_copy.h"
#include "nvn/front/nvn_objects.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "runtime/svc.h"
#include "tests/svc/svc_fixture.h"

using namespace nx;

namespace {

constexpr u64 kArray = kAliasBase + 0x8000000;  // physical memory the other thread unmaps
constexpr u64 kHandles = 1ull << 14;            // long enough to be read over milliseconds
constexpr u64 kUniformBytes = 64 * 1024;        // the largest uniform update

// An unmap that does not wait faults the host, or leaves a call half of what it read,
// within these rounds (mostly the uniform update's). Under the thread sanitizer a round
// costs forty times more (the recorded list's growth is checked byte by byte) and the
// unmap always lands inside a call, so more rounds see nothing new.
int rounds() {
  const char* v = std::getenv("NX_RACE_ROUNDS");
#if defined(__SANITIZE_THREAD__)
  return v ? std::atoi(v) : 20;
#else
  return v ? std::atoi(v) : 200;
#endif
}

u64 nvn_call(const char* name, std::initializer_list<u64> args) {
  CPU cpu{};
  int k = 0;
  for (u64 a : args) cpu.x[k++] = a;
  HostFn fn = hle_lookup(name);
  EXPECT_TRUE(fn) << name;
  if (fn) fn(cpu);
  return cpu.x[0];
}

// The commands (with their payloads) that calls added to a command buffer's list since
// the last look.
struct Added {
  u64 cb;
  size_t seen = 0;
  std::vector<std::pair<nvn::Cmd, std::vector<u8>>> take() {
    std::vector<std::pair<nvn::Cmd, std::vector<u8>>> out;
    nvn::CommandBuffer* b = nvn::get<nvn::CommandBuffer>(cb);
    std::lock_guard<std::mutex> hold(b->lock);
    const nvn::CmdList& list = *b->list;
    for (; seen < list.commands.size(); ++seen) {
      const nvn::Cmd& c = list.commands[seen];
      out.emplace_back(c, c.payload < list.payloads.size() ? list.payloads[c.payload] : std::vector<u8>{});
    }
    return out;
  }
};

enum class Outcome { whole, refused, broken };

// One entry point: the guest bytes it reads at kArray, how they are filled, and one call
// with what it left.
struct Race {
  const char* entry;
  u64 bytes;
  void (*fill)(u8* at, u64 bytes);
  Outcome (*call)(Added& added);
};

void fill_bytes(u8* at, u64 bytes) {
  for (u64 k = 0; k < bytes; ++k) at[k] = u8(k * 7 + 3);
}

void fill_handles(u8* at, u64) {
  for (u64 k = 0; k < kHandles; ++k) reinterpret_cast<u64*>(at)[k] = 0x1000 + k;
}

// A call that recorded nothing refused; one command is whole when it carries `want`.
Outcome one_command(Added& added, nvn::Cmd::Op op, const void* want, u64 size, bool in_payload) {
  auto got = added.take();
  if (got.empty()) return Outcome::refused;
  if (got.size() != 1 || got[0].first.op != op) return Outcome::broken;
  const void* have = in_payload ? static_cast<const void*>(got[0].second.data()) : got[0].first.f;
  if (in_payload && got[0].second.size() != size) return Outcome::broken;
  return std::memcmp(have, want, size) == 0 ? Outcome::whole : Outcome::broken;
}

const Race kRaces[] = {
    {"nvnCommandBufferCallCommands", kHandles * 8, fill_handles,
     [](Added& added) {
       nvn_call("nvnCommandBufferCallCommands", {added.cb, kHandles, kArray});
       auto got = added.take();
       if (got.empty()) return Outcome::refused;
       if (got.size() != kHandles) return Outcome::broken;
       for (u64 k = 0; k < kHandles; ++k)
         if (got[k].first.a[0] != 0x1000 + k) return Outcome::broken;
       return Outcome::whole;
     }},
    {"nvnCommandBufferUpdateUniformBuffer", kUniformBytes, fill_bytes,
     [](Added& added) {
       nvn_call("nvnCommandBufferUpdateUniformBuffer", {added.cb, 0x5000, kUniformBytes, 0, kUniformBytes, kArray});
       std::vector<u8> want(kUniformBytes);
       fill_bytes(want.data(), want.size());
       return one_command(added, nvn::Cmd::UpdateUniformBuffer, want.data(), want.size(), true);
     }},
    {"nvnCommandBufferSetBlendColor", 16, fill_bytes,
     [](Added& added) {
       nvn_call("nvnCommandBufferSetBlendColor", {added.cb, kArray});
       u8 want[16];
       fill_bytes(want, sizeof want);
       return one_command(added, nvn::Cmd::BlendColor, want, sizeof want, false);
     }},
    {"nvnCommandBufferCopyTextureToTexture", 2 * sizeof(nvn::CopyRegion), fill_bytes,
     [](Added& added) {
       nvn_call("nvnCommandBufferCopyTextureToTexture",
                {added.cb, 0x100, 0, kArray, 0x200, 0, kArray + sizeof(nvn::CopyRegion), 0});
       nvn::CopyPayload want;  // no views: their fields stay 0
       u8 both[2 * sizeof(nvn::CopyRegion)];
       fill_bytes(both, sizeof both);
       std::memcpy(&want.src, both, sizeof want.src);
       std::memcpy(&want.dst, both + sizeof want.src, sizeof want.dst);
       return one_command(added, nvn::Cmd::CopyTextureToTexture, &want, sizeof want, true);
     }},
    {"nvnDeviceGetTimestampInNanoseconds", 16, fill_bytes,
     [](Added&) {
       const u64 got = nvn_call("nvnDeviceGetTimestampInNanoseconds", {0, kArray});
       u8 record[16];
       fill_bytes(record, sizeof record);
       u64 want;
       std::memcpy(&want, record + 8, 8);  // the counter record's second word
       return got == 0 ? Outcome::refused : got == want ? Outcome::whole : Outcome::broken;
     }},
};

class NvnUnmapRace : public svc_test::SvcFixture {};

TEST_F(NvnUnmapRace, WhatAnEntryPointReadOutlivesTheCall) {
  alignas(16) static u8 object[256];
  const u64 cb = reinterpret_cast<u64>(object);
  nvn_call("nvnCommandBufferInitialize", {cb, 0});
  for (const Race& race : kRaces) {
    SCOPED_TRACE(race.entry);
    const u64 mapped = (race.bytes + 0xFFF) & ~u64(0xFFF);
    u32 whole = 0, refused = 0;
    for (int round = 0; round < rounds(); ++round) {
      ASSERT_EQ(map_physical_memory(kArray, mapped), 0u) << "round " << round;
      race.fill(reinterpret_cast<u8*>(kArray), race.bytes);
      nvn_call("nvnCommandBufferBeginRecording", {cb});
      Added added{cb};
      std::atomic<bool> calling{false}, unmapping{false}, gone{false};
      std::atomic<u32> unmapped{~0u};
      std::thread other([&] {
        while (!calling) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 300 * (round % 5)));
        unmapping = true;
        unmapped = unmap_physical_memory(kArray, mapped);
        gone = true;
      });
      calling = true;
      bool broken = false;
      auto one = [&] {
        const Outcome o = race.call(added);
        broken = broken || o == Outcome::broken;
        (o == Outcome::whole ? whole : refused) += 1;
        return o;
      };
      // Calls until the unmap starts inside one of them, and one more that races it (more
      // would keep the unmap waiting: a release waits for a moment without a use).
      while (!unmapping && !broken) one();
      one();
      while (!gone) std::this_thread::yield();
      EXPECT_EQ(one(), Outcome::refused) << "round " << round << ": a call after the unmap";
      other.join();
      ASSERT_FALSE(broken) << "round " << round << ": a call read part of what it checked";
      ASSERT_EQ(unmapped.load(), 0u) << "round " << round;
      ASSERT_EQ(vm_query(kArray).state, u32(kMemFree));
    }
    std::printf("%s: %u calls read the whole of it, %u were refused\n", race.entry, whole, refused);
    EXPECT_GT(whole, 0u);
  }
  nvn_call("nvnCommandBufferFinalize", {cb});
}

}  // namespace
