// GetInfo: the process's memory layout, limits and identity as the console reports them.
#include <atomic>

#include "game/game_info.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/svc.h"

namespace nx {
namespace {

constexpr u64 kEntropyKey = 0x9E3779B97F4A7C15ull;  // any fixed value will do
constexpr u64 kTotalMemory = 0xCD500000;
constexpr u64 kAddressSpaceBase = 0x8000000;

// The user exception context: one 4 KiB kernel block, made at the first request.
u64 exception_context() {
  static const u64 block = kernel_alloc(0x1000, 0x1000);
  return block;
}

}  // namespace

u64 get_info(u32 type, u32 handle, u64 sub, u32& result) {
  result = 0;
  switch (type) {
    case 0: return 15;
    case 1: return ~0ull;
    case 2: return kAliasBase;
    case 3: return kAliasSize;
    case 4: return kHeapBase;
    case 5: return kHeapSize;
    case 6:
    case 21: return kTotalMemory;
    case 7:
    case 22: return heap_size() + 0x4000000;
    case 8:
    case 9:
    case 10:
    case 17:
    case 0xF0000002: return 0;
    case 11: return sub ^ kEntropyKey;
    case 12: return kAddressSpaceBase;
    case 13: return kAddressSpaceEnd - kAddressSpaceBase;
    case 14: return kStackBase;
    case 15: return kStackSize;
    case 16: return game::kInfo.system_resource_size;
    case 18: return game::kInfo.program_id;
    case 20: return exception_context();
    case 23: return 1;
    default:
      log("svcGetInfo: unknown type %u sub %llu", type, (unsigned long long)sub);
      result = kResultInvalidEnum;
      return 0;
  }
}

}  // namespace nx
