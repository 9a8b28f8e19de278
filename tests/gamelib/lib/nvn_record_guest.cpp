// The main module records NVN command lists as a game does: a second list with one
// draw, then a list using every recorder family that calls it. State objects are built
// with the driver's setters.
#include <cstring>

#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::u64;

namespace {

// Looks the name up through nvn_lookup, which copies it onto the guest stack, so a host string
// works here; the result is the address nvn_lookup leaves in x0.
u64 fn(nx::CPU& cpu, const char* name) {
  cpu.x[0] = reinterpret_cast<u64>(name);
  guest::call(cpu, guest::address_of(kMain, "nvn_lookup"));
  return cpu.x[0];
}

}  // namespace

// x0 = command buffer A, x1 = command buffer B (both initialised), x2 = 1 KiB of guest
// memory for state objects and arrays. x0 = A's handle, x1 = B's handle.
GUEST_FUNCTION(kMain, "nvn_record_lists", nvn_record_lists) {
  u64 a = cpu.x[0], b = cpu.x[1], mem = cpu.x[2];
  // Float arguments go in their own list, apart from the integer arguments; most calls pass none.
  auto call = [&](const char* name, std::initializer_list<u64> args, std::initializer_list<float> floats = {}) {
    return guest::call_with(cpu, fn(cpu, name), args, floats);
  };
  // Zeroes the whole 1 KiB first. The state objects then get 64 bytes each from +0, with attribs
  // 16 bytes at +384, streams at +400, and the handle, range, colour and data arrays from +448.
  std::memset(reinterpret_cast<void*>(mem), 0, 1024);
  u64 blend = mem, color = mem + 64, masks = mem + 128, depth = mem + 192, polygon = mem + 256,
      multisample = mem + 320, attribs = mem + 384, streams = mem + 400, handles = mem + 448, ranges = mem + 480,
      colour = mem + 512, data = mem + 544;
  // Command memory of their own, so neither list records over the other.
  call("nvnCommandBufferAddCommandMemory", {a, mem, 0, 0x10000});
  // B's memory starts 0x100000 into the same storage and A's at 0, each 0x10000 bytes long, so the
  // two ranges stay far apart.
  call("nvnCommandBufferAddCommandMemory", {b, mem, 0x100000, 0x10000});
  // B is recorded first, so its handle exists before A's CallCommands refers to it.
  call("nvnCommandBufferBeginRecording", {b});
  call("nvnCommandBufferDrawArrays", {b, 4, 0, 3});
  u64 called = call("nvnCommandBufferEndRecording", {b});

  call("nvnBlendStateSetDefaults", {blend});
  call("nvnBlendStateSetBlendTarget", {blend, 1});
  call("nvnColorStateSetDefaults", {color});
  call("nvnColorStateSetBlendEnable", {color, 1, 1});
  call("nvnChannelMaskStateSetDefaults", {masks});
  call("nvnDepthStencilStateSetDefaults", {depth});
  call("nvnDepthStencilStateSetDepthTestEnable", {depth, 1});
  call("nvnPolygonStateSetDefaults", {polygon});
  call("nvnMultisampleStateSetDefaults", {multisample});
  call("nvnMultisampleStateSetAlphaToCoverageEnable", {multisample, 1});
  call("nvnVertexAttribStateSetDefaults", {attribs});
  call("nvnVertexAttribStateSetFormat", {attribs, 44, 12});
  call("nvnVertexStreamStateSetDefaults", {streams});
  call("nvnVertexStreamStateSetStride", {streams, 20});
  // handles[0] is B's handle, for CallCommands with a count of 1. handles[1] (handles + 8) is the
  // single handle given to SetRenderTargets and BindTextures.
  reinterpret_cast<u64*>(handles)[0] = called;
  reinterpret_cast<u64*>(handles)[1] = 0x1234;
  // One address and size pair, the same range that BindUniformBuffer binds below.
  reinterpret_cast<u64*>(ranges)[0] = 0x100000000;
  reinterpret_cast<u64*>(ranges)[1] = 256;
  // RGBA 0.5, 0.25, 0, 1 is shared by ClearColor, SetBlendColor and SetViewports, which passes a
  // count of 0.
  const float c[4] = {0.5f, 0.25f, 0, 1};
  std::memcpy(reinterpret_cast<void*>(colour), c, sizeof c);
  // Sixteen bytes of 0xAB, the data UpdateUniformBuffer writes at offset 0 with size 16.
  std::memset(reinterpret_cast<void*>(data), 0xAB, 16);

  call("nvnCommandBufferBeginRecording", {a});
  call("nvnCommandBufferSetRenderTargets", {a, 1, handles + 8, 0, 0, 0});
  call("nvnCommandBufferClearColor", {a, 0, colour, 0xF});
  // The depth clear value 1.0 is passed as a float, after the integer arguments.
  call("nvnCommandBufferClearDepthStencil", {a, 1, 0, 0xFF}, {1.0f});
  call("nvnCommandBufferSetViewport", {a, 0, 0, 1280, 720});
  call("nvnCommandBufferSetScissor", {a, 0, 0, 1280, 720});
  // A runs B's list from inside its own recording, through the handle array.
  call("nvnCommandBufferCallCommands", {a, 1, handles});
  // Takes only the command buffer as an integer; the near and far values 0 and 1 are floats.
  call("nvnCommandBufferSetDepthRange", {a}, {0.0f, 1.0f});
  call("nvnCommandBufferBindProgram", {a, 0x5000, 0x1F});
  call("nvnCommandBufferBindUniformBuffer", {a, 0, 1, 0x100000000, 256});
  call("nvnCommandBufferBindStorageBuffer", {a, 4, 0, 0x100000100, 64});
  call("nvnCommandBufferBindTexture", {a, 4, 2, 0x77});
  call("nvnCommandBufferBindVertexBuffer", {a, 0, 0x100000200, 96});
  call("nvnCommandBufferBindVertexAttribState", {a, 1, attribs});
  call("nvnCommandBufferBindVertexStreamState", {a, 1, streams});
  call("nvnCommandBufferBindBlendState", {a, blend});
  call("nvnCommandBufferBindColorState", {a, color});
  call("nvnCommandBufferBindChannelMaskState", {a, masks});
  call("nvnCommandBufferBindDepthStencilState", {a, depth});
  call("nvnCommandBufferBindPolygonState", {a, polygon});
  call("nvnCommandBufferSetBlendColor", {a, colour});
  call("nvnCommandBufferUpdateUniformBuffer", {a, 0x100000000, 256, 0, 16, data});
  call("nvnCommandBufferSetTexturePool", {a, 0x6000});
  call("nvnCommandBufferSetSamplerPool", {a, 0x7000});
  call("nvnCommandBufferDrawArrays", {a, 4, 0, 3});
  call("nvnCommandBufferDrawElements", {a, 4, 2, 6, 0x100000300});
  call("nvnCommandBufferReportCounter", {a, 12, 0x100000400});
  call("nvnCommandBufferSetRasterizerDiscard", {a, 0});
  call("nvnCommandBufferSetRenderEnable", {a, 1});
  call("nvnCommandBufferBindImage", {a, 3, 0, 0x88});
  call("nvnCommandBufferDispatchCompute", {a, 2, 2, 1});
  call("nvnCommandBufferBindTextures", {a, 1, 0, 1, handles + 8});
  call("nvnCommandBufferBindUniformBuffers", {a, 0, 2, 1, ranges});
  call("nvnCommandBufferSetViewports", {a, 0, 0, colour});
  call("nvnCommandBufferBindMultisampleState", {a, multisample});
  // Ending A gives A's handle in x0; B's handle goes back in x1.
  cpu.x[0] = call("nvnCommandBufferEndRecording", {a});
  cpu.x[1] = called;
}
