// The synthetic game's draw scene as one recorded list of 100 rounds of its draws, made
// once per process, for the benchmarks that replay it.
#pragma once
#include <memory>
#include <mutex>

#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_cmd.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "tests/gamelib/data/scene_data.h"
#include "tests/support/loaded_game.h"

namespace nx::bench {

constexpr u32 kSceneRounds = 100;
constexpr u64 kSceneDraws = kSceneRounds * std::size(scene::kDraws);

// The list of the scene's draws into its first target; null without a Vulkan device.
inline std::shared_ptr<nvn::CmdList> scene_list() {
  static const std::shared_ptr<nvn::CmdList> list = []() -> std::shared_ptr<nvn::CmdList> {
    const test::LoadedGame& game = test::load_synthetic_game();
    {
      std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
      if (!nvn::init()) return nullptr;
    }
    CPU cpu{};
    cpu.sp = kernel_alloc(0x10000, 16) + 0x10000;
    cpu.x[0] = (kernel_alloc(0x91000, 16) + 0xfff) & ~0xfffull;
    const u64 out = kernel_alloc(64, 16);
    cpu.x[1] = out;
    cpu.x[2] = kSceneRounds;
    call(cpu, test::defined_symbol(game.lib->main, "scene_draws_list"));
    return nvn::command_list(*reinterpret_cast<const u64*>(out));
  }();
  return list;
}

}  // namespace nx::bench
