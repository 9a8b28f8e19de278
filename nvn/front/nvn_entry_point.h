// How the NVN entry points are registered: each says whether it touches guest memory,
// and those that do run holding it.
#pragma once
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "runtime/memory.h"

namespace nx::nvn {

// What an NVN entry point touches besides its registers and the runtime's own objects.
// Kernel blocks (the scratch pages driver getters answer into) and module images are
// never released, so they count as the runtime's own.
enum class Touches {
  host,   // nothing of the guest's: runs as it is, and may wait on other threads
  guest,  // guest memory it checks and then reads or writes: runs holding it (held)
};

// An entry point run with guest memory held: another guest thread's unmap or heap shrink
// waits until it returns instead of releasing the bytes under it. Only for entry points
// that never sleep on other guest threads.
template <HostFn F>
void held(CPU& cpu) {
  MemoryUse use;
  F(cpu);
}

// How every NVN entry point is registered: its registration says what it touches, and
// that alone decides whether it holds guest memory. One registered as Touches::host that
// checks guest memory anyway has every check refused, so the slip shows at its first call.
template <HostFn F, Touches kind>
inline constexpr HleFn entry_point = kind == Touches::guest ? hle_fn<held<F>> : hle_fn<F>;

}  // namespace nx::nvn
