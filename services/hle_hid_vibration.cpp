// Vibration from the guest: device handles and information, values sent through the
// SDK or the "hid" service's command 206, merged per player and handed to the
// platform's rumble.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "runtime/service.h"
#include "services/hle_hid.h"

namespace nx {

namespace {

// Low- and high-band strengths for one vibration device. vibrate stores them after
// clamp_amplitude, so each lies in 0..1.
struct Amplitudes {
  float low = 0, high = 0;
};

std::mutex g_vibration_lock;
// Indexed [player][device]. Device 0 is a handle whose bits 16..23 are zero and device 1 is any
// other handle. Each slot keeps its latest value, and vibrate sends the per-band maximum of a
// player's two slots.
Amplitudes g_band[4][2];      // under g_vibration_lock
// The per-player strengths last handed to plat::rumble_player. A run of all-zero values can then
// send the stop only once.
Amplitudes g_last_rumble[4];  // under g_vibration_lock
// Count all accepted values and the non-zero ones, for the periodic log in vibrate.
u64 g_vibration_sends = 0;    // under g_vibration_lock
u64 g_vibration_nonzero = 0;  // under g_vibration_lock

// A guest NaN is no amplitude at all.
float clamp_amplitude(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// Reads the u32 npad id at a guest address. A null address gives id 0.
u32 npad_id(u64 ref) { return ref ? *reinterpret_cast<const u32*>(ref) : 0; }

// x0 is the output array, x1 the count asked for and x2 points to the npad id. Each handle has low
// byte 3, the npad id in bits 8..15 and the device index from bit 16 up. For npad 1 and a count of
// 2 this gives 0x103 and 0x10103, which vibrate decodes back to player 1, slots 0 and 1.
void get_vibration_device_handles(CPU& cpu) {
  if (!hid::rumble_on()) {
    cpu.x[0] = 0;
    return;
  }
  u32 id = npad_id(cpu.x[2]);
  // A negative count gives no handles and anything above 2 gives 2.
  int n = std::clamp(int(s32(cpu.x[1])), 0, 2);
  for (int i = 0; i < n; ++i) {
    u32 handle = (((id << 8) | 3) & 0xffff) + 0x10000u * u32(i);
    std::memcpy(reinterpret_cast<void*>(cpu.x[0] + 4 * i), &handle, 4);
  }
  // Logged once per process, whatever npad asks later.
  static std::once_flag logged;
  std::call_once(logged, [&] { log("hid: %d vibration devices for npad %u", n, id); });
  cpu.x[0] = u64(n);
}

void get_vibration_device_info(CPU& cpu) {
  u32 handle = cpu.x[1] ? *reinterpret_cast<const u32*>(cpu.x[1]) : 0;
  // The first word is always 1. The second is 1 for device index 0 and 2 otherwise. A null handle
  // pointer reads as handle 0.
  u32 info[2] = {1, ((handle >> 16) & 0xff) == 0 ? 1u : 2u};
  if (cpu.x[0]) std::memcpy(reinterpret_cast<void*>(cpu.x[0]), info, sizeof info);
  cpu.x[0] = 0;
}

void send_vibration_value(CPU& cpu) {
  // x1 is passed on as the guest address of the 16-byte value. A null handle pointer sends
  // nothing, and x0 is not set as a result.
  if (cpu.x[0]) hid::vibrate(*reinterpret_cast<const u32*>(cpu.x[0]), cpu.x[1]);
}

// Each buffer comes from the A list when that entry has an address, else from the X list. With no
// second buffer nothing is sent, and 0 is returned on every path.
u32 send_vibration_values(IpcCtx& ctx) {
  Buffer handles{}, values{};
  if (!ctx.a.empty() && ctx.a[0].addr)
    handles = ctx.a[0];
  else if (!ctx.x.empty())
    handles = ctx.x[0];
  if (ctx.a.size() >= 2 && ctx.a[1].addr)
    values = ctx.a[1];
  else if (ctx.x.size() >= 2)
    values = ctx.x[1];
  else
    return 0;
  // Pairs handles and values. For example, 8 bytes of handles and 48 bytes of values make 2 sends.
  u64 n = std::min(handles.size / 4, values.size / 16);
  for (u64 i = 0; i < n; ++i) {
    u32 handle;
    std::memcpy(&handle, reinterpret_cast<const void*>(handles.addr + 4 * i), 4);
    hid::vibrate(handle, values.addr + 16 * i);
  }
  return 0;
}

HleRegistrar r_handles(
    "_ZN2nn3hid25GetVibrationDeviceHandlesEPNS0_21VibrationDeviceHandleEiRKjNS_4util10BitFlagSetILi32ENS0_12NpadStyleTagEEE",
    hle_fn<get_vibration_device_handles>);
HleRegistrar r_info("_ZN2nn3hid22GetVibrationDeviceInfoEPNS0_19VibrationDeviceInfoERKNS0_21VibrationDeviceHandleE",
                    hle_fn<get_vibration_device_info>);
HleRegistrar r_send("_ZN2nn3hid18SendVibrationValueERKNS0_21VibrationDeviceHandleERKNS0_14VibrationValueE",
                    hle_fn<send_vibration_value>);

ServiceRegistrar r_hid("hid", [] {
  auto s = std::make_shared<Service>("hid");
  s->handlers[206] = send_vibration_values;
  return s;
});

}  // namespace

namespace hid {

bool rumble_on() {
  // Read once, so changing the variable later has no effect. Unset means on.
  static const bool on = plat::env("NX_RUMBLE").value_or("1").substr(0, 1) != "0";
  return on;
}

void vibrate(u32 handle, u64 value) {
  const u32 player = (handle >> 8) & 0xff;
  // Handles of another type byte, and players 4 and up, are dropped before any memory is read.
  if (!rumble_on() || (handle & 0xff) != 3 || player >= 4) return;
  float low, high;
  // Low is the float at offset 0 and high the float at offset 8.
  std::memcpy(&low, reinterpret_cast<const void*>(value), 4);
  std::memcpy(&high, reinterpret_cast<const void*>(value + 8), 4);
  std::unique_lock<std::mutex> lock(g_vibration_lock);
  Amplitudes& band = g_band[player][((handle >> 16) & 0xff) ? 1 : 0];
  band = {clamp_amplitude(low), clamp_amplitude(high)};
  ++g_vibration_sends;
  // Counted on the raw values, before clamping.
  if (low > 0 || high > 0) ++g_vibration_nonzero;
  // Logs on sends 1, 2001, 4001, and so on.
  if (g_vibration_sends % 2000 == 1)
    log("hid: vibration values: %llu sent, %llu not zero", (unsigned long long)g_vibration_sends,
        (unsigned long long)g_vibration_nonzero);
  Amplitudes combined{std::max(g_band[player][0].low, g_band[player][1].low),
                      std::max(g_band[player][0].high, g_band[player][1].high)};
  Amplitudes& last = g_last_rumble[player];
  // When everything is zero, the stop goes out only if the last rumble still had a high band. If
  // last.low was non-zero, the code falls through and sends (0, 0) below. The lock is released
  // before any platform call.
  if (combined.low == 0 && combined.high == 0 && last.low == 0) {
    bool stop = last.high != 0;
    last = {};
    lock.unlock();
    if (stop) plat::rumble_player(player, 0, 0);
    return;
  }
  last = combined;
  lock.unlock();
  plat::rumble_player(player, combined.low, combined.high);
}

}  // namespace hid
}  // namespace nx
