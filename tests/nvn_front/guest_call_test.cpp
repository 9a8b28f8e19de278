// Running the guest driver's getters from host code: registers come back as they were,
// out-parameters land in the calling thread's own page.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "nvn/front/nvn_trace.h"
#include "tests/nvn_front/nvn_guest_fixture.h"

using nx::u64;

namespace {

class GuestCall : public ::testing::Test {
 protected:
  void SetUp() override { nvn_test::load_game(); }
  nx::CPU cpu = nvn_test::fresh_cpu();
  // Returns the guest driver's own entry-point address for name, so the calls below run the game's
  // code rather than host functions.
  u64 fn(const char* name) { return nx::nvn::real_proc(cpu, name); }
};

}  // namespace

TEST_F(GuestCall, RestoresRegistersAndReturnsTheGuestsResult) {
  u64 state = nvn_test::guest_block(64);
  // Known values in every general register, so any register the guest call leaves changed shows up
  // in the memcmp below.
  for (int i = 0; i < 31; ++i) cpu.x[i] = 0x1000 + i;
  cpu.v[0] = {0x1111, 0x2222};
  cpu.v[1] = {0x3333, 0x4444};
  nx::CPU before = cpu;
  nx::nvn::guest_call(cpu, fn("nvnBlendStateSetDefaults"), {state});
  nx::nvn::guest_call(cpu, fn("nvnBlendStateSetBlendFunc"), {state, 5, 6, 7, 8});
  // Out-parameters must be writable guest memory, so they live in this thread's scratch page and
  // are passed as four addresses 4 bytes apart.
  auto* out = static_cast<nx::u32*>(nx::nvn::scratch(cpu, 16));
  std::memset(out, 0, 16);
  u64 page = reinterpret_cast<u64>(out);
  nx::nvn::guest_call(cpu, fn("nvnBlendStateGetBlendFunc"), {state, page, page + 4, page + 8, page + 12});
  EXPECT_EQ(out[0], 5u);
  EXPECT_EQ(out[3], 8u);
  EXPECT_EQ(std::memcmp(cpu.x, before.x, sizeof cpu.x), 0);

  u64 sampler = nvn_test::guest_block(64);
  nx::nvn::guest_call(cpu, fn("nvnSamplerBuilderSetDefaults"), {sampler});
  // The float getter's result is returned from v0, yet the caller's v0 must afterwards hold its
  // previous value.
  EXPECT_EQ(nx::nvn::guest_call_f(cpu, fn("nvnSamplerBuilderGetMaxAnisotropy"), {sampler}), 1.0f);
  EXPECT_EQ(std::memcmp(cpu.x, before.x, sizeof cpu.x), 0);
  EXPECT_EQ(cpu.v[0].lo, 0x1111u);
  EXPECT_EQ(cpu.v[0].hi, 0x2222u);

  // State arrays: attribute states 4 bytes apart, stream states 8.
  u64 attribs = nvn_test::guest_block(64), streams = nvn_test::guest_block(64);
  for (u64 i = 0; i < 3; ++i) {
    nx::nvn::guest_call(cpu, fn("nvnVertexAttribStateSetDefaults"), {attribs + 4 * i});
    nx::nvn::guest_call(cpu, fn("nvnVertexAttribStateSetStreamIndex"), {attribs + 4 * i, i + 1});
    nx::nvn::guest_call(cpu, fn("nvnVertexStreamStateSetDefaults"), {streams + 8 * i});
    nx::nvn::guest_call(cpu, fn("nvnVertexStreamStateSetStride"), {streams + 8 * i, 16 * (i + 1)});
  }
  for (u64 i = 0; i < 3; ++i) {
    EXPECT_EQ(nx::nvn::guest_call(cpu, fn("nvnVertexAttribStateGetStreamIndex"), {attribs + 4 * i}), i + 1);
    EXPECT_EQ(nx::nvn::guest_call(cpu, fn("nvnVertexStreamStateGetStride"), {streams + 8 * i}), 16 * (i + 1));
  }
}

TEST_F(GuestCall, ScratchIsOnePagePerThread) {
  void* mine = nx::nvn::scratch(cpu, 4096);
  // A second request of any size up to a page returns the same page-aligned page.
  EXPECT_EQ(nx::nvn::scratch(cpu, 16), mine);
  EXPECT_EQ(reinterpret_cast<u64>(mine) % 4096, 0u);
  void* other = nullptr;
  std::thread([&] {
    nx::CPU c{};
    other = nx::nvn::scratch(c, 8);
  }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);
  // Asking for more than one 4096-byte page ends the process with exit code 1 and this message.
  EXPECT_EXIT(nx::nvn::scratch(cpu, 4097), testing::ExitedWithCode(1), "nvn scratch: 4097 bytes asked");
}
