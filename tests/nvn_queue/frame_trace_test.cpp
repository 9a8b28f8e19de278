// The frame trace over the synthetic game's own frames on the device (NX_FRAMETRACE=1,
// an entry of its own): one guest present a frame.
#include <gtest/gtest.h>

#include "nvn/frame_timing.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/support/vk_validation.h"

namespace nx::nvn {
namespace {

TEST(FrameTraceDemo, EachFrameIsOnePresent) {
  ASSERT_TRUE(ft::enabled());
  CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = kernel_alloc(0xA0000, 0x1000);
  cpu.x[1] = 3;
  nx::call(cpu, nvn_test::main_symbol("demo_frames"));
  EXPECT_EQ(cpu.x[1], 0u) << "the demo's compute check failed in frame " << cpu.x[1];
  const ft::GuestTotals t = ft::guest_totals();
  EXPECT_EQ(t.presents, 3u);
  EXPECT_EQ(t.interval, 1);
  EXPECT_GT(t.gap, 0u);
  EXPECT_GT(t.cpu, 0u) << "recording and submitting a frame takes CPU time";
  EXPECT_GT(ft::g_counter[0].load(), 0u) << "the frames' pipelines";
  for (int reserved : {2, 8, 9}) EXPECT_EQ(ft::g_counter[reserved].load(), 0u) << "slot " << reserved;
  EXPECT_GT(ft::g_counter[10].load(), 0u);
  EXPECT_EQ(test::validation_errors(), "");
}

}  // namespace
}  // namespace nx::nvn
