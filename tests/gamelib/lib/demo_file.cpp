// The demo reads a text file of its own content as a game does: through the SDK's
// file functions, imported by their mangled names so the loader links them to the
// runtime's replacements.
#include <cstring>

#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::s64;
using guest::u64;

namespace {

constexpr const char* kQueryRomCacheSize = "_ZN2nn2fs22QueryMountRomCacheSizeEPm";
constexpr const char* kMountRom = "_ZN2nn2fs8MountRomEPKcPvm";
constexpr const char* kOpenFile = "_ZN2nn2fs8OpenFileEPNS0_10FileHandleEPKci";
constexpr const char* kGetFileSize = "_ZN2nn2fs11GetFileSizeEPlNS0_10FileHandleE";
constexpr const char* kReadFile = "_ZN2nn2fs8ReadFileEPmNS0_10FileHandleElPvm";
constexpr const char* kCloseFile = "_ZN2nn2fs9CloseFileENS0_10FileHandleE";

constexpr int kOpenRead = 1;
constexpr u64 kNoRoom = 0xDEAD;  // the work area cannot hold the cache and a text

// Work area layout: out values, then the ROM cache, then the text.
constexpr u64 kOutCacheSize = 0x00, kOutHandle = 0x08, kOutSize = 0x10, kOutRead = 0x18;
constexpr u64 kCache = 0x40;

u64 fs_call(nx::CPU& cpu, const char* name, u64 a0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0, u64 a4 = 0) {
  cpu.x[0] = a0;
  cpu.x[1] = a1;
  cpu.x[2] = a2;
  cpu.x[3] = a3;
  cpu.x[4] = a4;
  guest::call(cpu, guest::resolved(kMain, name));
  return u64(nx::u32(cpu.x[0]));
}

template <typename T>
T& at(u64 address) {
  return *reinterpret_cast<T*>(address);
}

}  // namespace

GUEST_IMPORT(kMain, kQueryRomCacheSize);
GUEST_IMPORT(kMain, kMountRom);
GUEST_IMPORT(kMain, kOpenFile);
GUEST_IMPORT(kMain, kGetFileSize);
GUEST_IMPORT(kMain, kReadFile);
GUEST_IMPORT(kMain, kCloseFile);

GUEST_DATA(kMain, "demo_rom_mount", std::string("rom\0", 4), true);
GUEST_DATA(kMain, "demo_text_path", std::string("rom:/demo/greeting.txt\0", 23), true);

// demo_read_text(work area x0, its size x1): mounts the ROM, reads the greeting into
// the work area. Answers x0 = result code (0 when read), x1 = the text's address
// (NUL-terminated, cut to what the area holds; 0 when it has no room), x2 = bytes read.
GUEST_FUNCTION(kMain, "demo_read_text", demo_read_text) {
  const u64 work = cpu.x[0], room = cpu.x[1];
  u64 r = fs_call(cpu, kQueryRomCacheSize, work + kOutCacheSize);
  const u64 cache_size = at<u64>(work + kOutCacheSize);
  const u64 text = (work + kCache + cache_size + 15) & ~u64(15);
  const bool has_room = text < work + room;
  if (!r && !has_room) r = kNoRoom;
  if (!r) r = fs_call(cpu, kMountRom, guest::address_of(kMain, "demo_rom_mount"), work + kCache, cache_size);
  if (!r) r = fs_call(cpu, kOpenFile, work + kOutHandle, guest::address_of(kMain, "demo_text_path"), kOpenRead);
  u64 read = 0;
  if (!r) {
    const u64 handle = at<u64>(work + kOutHandle);
    r = fs_call(cpu, kGetFileSize, work + kOutSize, handle);
    if (!r) {
      u64 want = u64(at<s64>(work + kOutSize));
      const u64 fits = work + room - text - 1;
      if (want > fits) want = fits;
      r = fs_call(cpu, kReadFile, work + kOutRead, handle, 0, text, want);
      if (!r) read = at<u64>(work + kOutRead);
    }
    fs_call(cpu, kCloseFile, handle);
  }
  if (has_room) at<char>(text + read) = '\0';
  cpu.x[0] = r;
  cpu.x[1] = has_room ? text : 0;
  cpu.x[2] = read;
}
