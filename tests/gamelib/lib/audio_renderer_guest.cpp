// The game's audio renderer, as far as the runtime meets it: the renderer manager,
// renderer opening with an implementation object found through the vtable export,
// a rendering function that writes a command list (an optional downmix and a device
// sink carrying a 1 kHz sine, five whole periods per 5 ms run) and runs the command-
// list processor through an import, the render system's update, and the os thread
// functions the runtime starts its render thread with.
#include <cmath>
#include <cstring>

#include "tests/gamelib/lib/audio_guest.h"
#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::kSdk;
using guest::u32;
using guest::u64;

namespace {

constexpr const char* kManagerByDfc = "_ZN2nn5audio31CreateAudioRendererManagerByDfcEv";
constexpr const char* kManagerByHipc = "_ZN2nn5audio32CreateAudioRendererManagerByHipcEv";
constexpr const char* kOpenRenderer =
    "_ZN2nn5audio17OpenAudioRendererEPNS0_19AudioRendererHandleEPNS_2os11SystemEventERKNS0_"
    "22AudioRendererParameterEPvm";
constexpr const char* kProcess = "_ZN2nn5audio3dsp20CommandListProcessor7ProcessEv";
constexpr const char* kUpdate = "_ZN2nn5audio6server17AudioRenderSystem6UpdateEPvmS3_mPKvm";
constexpr const char* kExecute =
    "_ZN2nn5audio6server24AudioRendererManagerImpl17AudioRendererImpl29ExecuteAudioRendererRenderingEv";
constexpr const char* kRendererVtable =
    "_ZTVN2nn2sf6detail38ObjectImplFactoryWithStatefulAllocatorINS0_13InterfaceInfoINS_5audio6detail14IAudio"
    "RendererEE4_tABINS7_5_tO2NINS4_6server24AudioRendererManagerImpl17AudioRendererImplEE4typeES6_E4typeENS0_"
    "24StatefulAllocationPolicyINS0_16ExpHeapAllocatorEEEE6ObjectE";
constexpr const char* kCreateThread = "_ZN2nn2os12CreateThreadEPNS0_10ThreadTypeEPFvPvES3_S3_mi";
constexpr const char* kStartThread = "_ZN2nn2os11StartThreadEPNS0_10ThreadTypeE";
constexpr const char* kAttachSystemEvent =
    "_ZN2nn2os17AttachSystemEventEPNS0_15SystemEventTypeEjbjbNS0_14EventClearModeE";

using guest_audio::Config;
using guest_audio::Space;

Config& config() { return *reinterpret_cast<Config*>(guest::address_of(kSdk, guest_audio::kConfig)); }
Space& space() { return *reinterpret_cast<Space*>(guest::address_of(kSdk, guest_audio::kSpace)); }

template <class T>
void put(u64 addr, T v) {
  std::memcpy(reinterpret_cast<void*>(addr), &v, sizeof(T));
}

}  // namespace

GUEST_DATA(kSdk, guest_audio::kConfig, std::string(sizeof(Config), '\0'), false);
GUEST_DATA(kSdk, guest_audio::kSpace, std::string(sizeof(Space), '\0'), false);
GUEST_DATA(kSdk, kRendererVtable, std::string(64, '\0'), true);
GUEST_IMPORT(kSdk, kProcess);

GUEST_FUNCTION(kSdk, kManagerByDfc, audio_manager_by_dfc) {
  ++config().dfc_calls;
  cpu.x[0] = 0;
}

// The console's IPC road: the runtime never lets it run.
GUEST_FUNCTION(kSdk, kManagerByHipc, audio_manager_by_hipc) { cpu.x[0] = 0xBAD; }

// x0 = the handle (eight words). The implementation object hangs one pointer further
// from the handle's third word; its first word is unreadable memory.
GUEST_FUNCTION(kSdk, kOpenRenderer, audio_open_renderer) {
  Space& s = space();
  u64* handle = reinterpret_cast<u64*>(cpu.x[0]);
  std::memset(s.impl, 0, sizeof(s.impl));
  put<u64>(u64(s.impl), guest::address_of(kSdk, kRendererVtable) + 16);
  put<u32>(u64(s.impl) + 0x340, 0);
  put<u32>(u64(s.impl) + 0x344, 2);
  s.middle[0] = guest_audio::kUnreadable;
  s.middle[3] = u64(s.impl);
  handle[0] = guest_audio::kUnreadable;
  handle[1] = 0x1234;  // not a usable pointer
  handle[2] = u64(s.middle);
  cpu.x[0] = config().open_result;
}

// x0 = the implementation pointer (the object + 0x10).
GUEST_FUNCTION(kSdk, kExecute, audio_execute_rendering) {
  Config& c = config();
  Space& s = space();
  if (cpu.x[0] != u64(s.impl) + 0x10) {
    ++c.bad_impl;
    return;
  }
  // Role k's samples lie in mix buffer 5 - k.
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < 240; ++i) s.mix[5 - k][i] = guest_audio::sine(c.amplitude[k], i);
  u64 list = u64(s.commands);
  u64 p = list + 0x20;
  u32 count = 0;
  if (c.downmix) {
    put<u32>(p, 0xCAFEBABE);
    put<guest::u8>(p + 4, 1);
    put<guest::u8>(p + 5, 17);
    put<short>(p + 6, 0x10);
    p += 0x10;
    ++count;
  }
  put<u32>(p, 0xCAFEBABE);
  put<guest::u8>(p + 4, 1);
  put<guest::u8>(p + 5, 19);
  put<short>(p + 6, 0x140);
  std::memcpy(reinterpret_cast<void*>(p + 0x20), "MainAudioOut", 13);
  put<u64>(p + 0x128, u64(s.mix));
  put<u32>(p + 0x130, c.inputs);
  for (int k = 0; k < 6; ++k) put<short>(p + 0x134 + 2 * k, short(5 - k));
  ++count;
  put<u32>(p + 0x140, 0);  // the end: no magic
  u64 proc = u64(s.processor);
  put<u64>(proc, list);
  put<u32>(proc + 0x1c, count);
  put<u32>(proc + 0x20, c.samples);
  put<u32>(proc + 0x28, c.rate);
  guest::call_import(cpu, kSdk, kProcess, proc);
  ++c.renders;
  cpu.x[0] = 0;
}

GUEST_FUNCTION(kSdk, kProcess, audio_process) {
  ++config().processes;
  cpu.x[0] = 0;
}

GUEST_FUNCTION(kSdk, kUpdate, audio_update) {
  ++config().updates;
  cpu.x[0] = 0;
}

// x0 = record, x1 = entry, x2 = argument, x3 = stack, x4 = stack size, x5 = priority.
GUEST_FUNCTION(kSdk, kCreateThread, os_create_thread) {
  u64 record = cpu.x[0];
  u64 top = cpu.x[3] + cpu.x[4];
  cpu.x[3] = top;
  cpu.x[4] = cpu.x[5];
  cpu.x[5] = u64(-2);
  guest::svc(cpu, 0x08);
  put<u32>(record, u32(cpu.x[1]));
}

GUEST_FUNCTION(kSdk, kStartThread, os_start_thread) {
  u32 h;
  std::memcpy(&h, reinterpret_cast<const void*>(cpu.x[0]), 4);
  cpu.x[0] = h;
  guest::svc(cpu, 0x09);
}

// Keeps the two handles in the event's words at 0x14 and 0x18.
GUEST_FUNCTION(kSdk, kAttachSystemEvent, os_attach_system_event) {
  put<u32>(cpu.x[0] + 0x14, u32(cpu.x[1]));
  put<u32>(cpu.x[0] + 0x18, u32(cpu.x[3]));
  ++config().attaches;
}

GUEST_IMPORT(kMain, kManagerByHipc);
GUEST_IMPORT(kMain, kOpenRenderer);
GUEST_IMPORT(kMain, kUpdate);

// x0 = handle (8 words), x1 = system event. Makes the manager and opens a renderer.
GUEST_FUNCTION(kMain, "audio_guest_open", audio_guest_open) {
  u64 handle = cpu.x[0], event = cpu.x[1];
  guest::call_import(cpu, kMain, kManagerByHipc);
  cpu.x[2] = 0;
  cpu.x[3] = 0;
  cpu.x[4] = 0;
  guest::call_import(cpu, kMain, kOpenRenderer, handle, event);
}

GUEST_FUNCTION(kMain, "audio_guest_update", audio_guest_update) {
  guest::call_import(cpu, kMain, kUpdate);
}
