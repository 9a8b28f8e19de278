// The texture-to-texture copy is recorded as one command with its 100-byte payload.
#include <gtest/gtest.h>

#include <cstring>

#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_copy.h"
#include "tests/nvn_cmd/nvn_cmd_fixture.h"

namespace nvn = nx::nvn;
using nvn_cmd_test::call;
using nx::s32;
using nx::u64;

TEST(CopyRecord, RegionsAndFlagsGoIntoThePayload) {
  u64 cb = nvn_cmd_test::new_command_buffer();
  s32 src_region[6] = {1, 2, 3, 4, 5, 6};
  // Arguments: source texture, source view 0, the source region, destination texture, destination
  // view 0, a null destination region, and the flags.
  call("nvnCommandBufferCopyTextureToTexture",
       {cb, 0xA000, 0, nvn_cmd_test::guest(src_region), 0xB000, 0, 0, nvn::kCopyMirrorX | nvn::kCopyLinear});
  auto list = nvn::command_list(call("nvnCommandBufferEndRecording", {cb}));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->commands.size(), 1u);
  const nvn::Cmd& cmd = list->commands[0];
  EXPECT_EQ(cmd.op, nvn::Cmd::CopyTextureToTexture);
  EXPECT_EQ(cmd.a[0], 0xA000u);
  EXPECT_EQ(cmd.a[1], 0xB000u);
  EXPECT_EQ(cmd.a[2], 0u);
  // cmd.payload indexes list->payloads, and the copy's payload is exactly 100 bytes.
  ASSERT_LT(cmd.payload, list->payloads.size());
  ASSERT_EQ(list->payloads[cmd.payload].size(), 100u);
  nvn::CopyPayload p;
  std::memcpy(&p, list->payloads[cmd.payload].data(), sizeof p);
  // The six region integers land in order from x to depth, so the first is 1 and the last is 6.
  EXPECT_EQ(p.src.x, 1);
  EXPECT_EQ(p.src.depth, 6);
  EXPECT_EQ(p.dst.width, 0) << "a null region records zeros";
  // The view arguments were 0, and the base level reads as 0.
  EXPECT_EQ(p.src_view.base_level, 0u);
  EXPECT_EQ(p.flags, nvn::kCopyMirrorX | nvn::kCopyLinear);
}
