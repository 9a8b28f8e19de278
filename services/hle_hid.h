// The controller input service's host side.
#pragma once
#include "runtime/types.h"

namespace nx {

// Npad 0's button word at its last read (after script, platform, play tools and the
// stick-direction bits).
u64 hid_buttons();

namespace hid {

// The 40-byte npad state record the guest reads.
struct NpadRecord {
  u64 sampling;
  u64 buttons;
  s32 lx, ly, rx, ry;
  u32 attributes;  // 1 connected
  u32 reserved;
};
static_assert(sizeof(NpadRecord) == 40);

// The stick-direction bits 16..23 for the four axes.
u64 stick_bits(s32 lx, s32 ly, s32 rx, s32 ry);
// NX_RUMBLE does not start with "0" (read once).
bool rumble_on();
// One vibration value (guest address of 16 bytes) for a device handle.
void vibrate(u32 handle, u64 value);

}  // namespace hid
}  // namespace nx
