// The game's audio output stream: a routine that fills buffer records and appends
// them, as a game feeding an AudioOut does.
#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::u64;

namespace {
constexpr const char* kSetBufferInfo = "_ZN2nn5audio21SetAudioOutBufferInfoEPNS0_14AudioOutBufferEPvmm";
constexpr const char* kAppendBuffer = "_ZN2nn5audio20AppendAudioOutBufferEPNS0_8AudioOutEPNS0_14AudioOutBufferE";
}  // namespace

GUEST_IMPORT(kMain, kSetBufferInfo);
GUEST_IMPORT(kMain, kAppendBuffer);

// x0 = AudioOut, x1 = records (24 bytes each), x2 = count, x3 = samples, x4 = bytes per
// buffer. Buffer i plays bytes [i x x4, (i + 1) x x4) of the samples.
GUEST_FUNCTION(kMain, "audio_guest_append", audio_guest_append) {
  u64 out = cpu.x[0], records = cpu.x[1], count = cpu.x[2], samples = cpu.x[3], bytes = cpu.x[4];
  for (u64 i = 0; i < count; ++i) {
    cpu.x[0] = records + 24 * i;
    cpu.x[1] = samples + bytes * i;
    cpu.x[2] = bytes;
    cpu.x[3] = bytes;
    guest::call(cpu, guest::resolved(kMain, kSetBufferInfo));
    guest::call_import(cpu, kMain, kAppendBuffer, out, records + 24 * i);
  }
}
