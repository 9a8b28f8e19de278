// A small course played as a game plays it, through the real services: each frame reads
// player 1's pad, moves a player object in guest heap (x rises while right is held, a
// wall stops it unless the player is high enough; y rises during B), opens the stage
// load-info files and music streams at set frames and presents a cleared picture whose
// colour turns after the goal.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tests/gamelib/lib/guest.h"
#include "tests/gamelib/lib/play_course.h"
#include "tests/gamelib/lib/replay_scene.h"

using guest::kMain;
using guest::u32;
using guest::u64;
namespace course = guest::course;

// The player class's vtable: only its address matters.
GUEST_DATA(kMain, course::kVtableName, std::string(32, '\0'), true);
GUEST_DATA(kMain, "play_rom_mount", std::string("rom\0", 4), true);

namespace {

constexpr u64 kPoolSize = 0x40000;
constexpr u32 kFormatRgba8 = 37, kSize = 64;
constexpr u64 kPadA = 0x1, kPadB = 0x2, kPadRight = 0x4000;

// Layout of the scratch area (x1): text, out values, the ROM cache, the player.
constexpr u64 kText = 0x0, kOutValue = 0x400, kPath = 0x500, kCache = 0x1000, kCacheRoom = 0xE000,
              kPlayer = 0xF000, kScratchSize = 0x10000;

const char* kOpenFile = "_ZN2nn2fs8OpenFileEPNS0_10FileHandleEPKci";
const char* kCloseFile = "_ZN2nn2fs9CloseFileENS0_10FileHandleE";
const char* kQueryRomCacheSize = "_ZN2nn2fs22QueryMountRomCacheSizeEPm";
const char* kMountRom = "_ZN2nn2fs8MountRomEPKcPvm";

struct Course {
  nx::CPU& cpu;
  u64 scratch;

  void say(const char* fmt, ...) {
    char* text = reinterpret_cast<char*>(scratch + kText);
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, 0x400, fmt, ap);
    va_end(ap);
    cpu.x[0] = reinterpret_cast<u64>(text);
    cpu.x[1] = u64(n < 0 ? 0 : n > 0x3FF ? 0x3FF : n);
    guest::svc(cpu, 0x27);
  }
  u64 fs(const char* name, std::initializer_list<u64> args) {
    return u32(guest::call_with(cpu, guest::resolved(kMain, name), args));
  }
  bool mount() {
    u64* size = reinterpret_cast<u64*>(scratch + kOutValue);
    if (fs(kQueryRomCacheSize, {u64(size)}) || *size > kCacheRoom) return false;
    return fs(kMountRom, {guest::address_of(kMain, "play_rom_mount"), scratch + kCache, *size}) == 0;
  }
  // Opens and closes a content file, as a stage load or a stream start does.
  void open(const char* file) {
    char* path = reinterpret_cast<char*>(scratch + kPath);
    std::snprintf(path, 0x100, "rom:/%s", file);
    const u64 r = fs(kOpenFile, {scratch + kOutValue, u64(path), 1});
    if (r) {
      say("play_course: %s not opened: result %llx", path, (unsigned long long)r);
      return;
    }
    fs(kCloseFile, {*reinterpret_cast<u64*>(scratch + kOutValue)});
  }
  float* pos() { return reinterpret_cast<float*>(scratch + kPlayer + course::kPosition); }
};

}  // namespace

// x0 = kPoolSize + 0x10000 bytes of work memory, 4 KiB aligned; x1 = 64 KiB of scratch
// memory (the player object lives there); x2 = the frame the goal jingle opens in,
// x3 = the frame the player-down jingle opens in (0: never), x4 = frames to play.
// Ends by saying the player's last place and what the pad held after a player-down.
GUEST_FUNCTION(kMain, "play_course", play_course) {
  const u64 work = cpu.x[0], goal = cpu.x[2], down = cpu.x[3], frames = cpu.x[4];
  Course c{cpu, cpu.x[1]};
  std::memset(reinterpret_cast<void*>(c.scratch), 0, kScratchSize);
  const u64 vtable = guest::address_of(kMain, course::kVtableName);
  std::memcpy(reinterpret_cast<void*>(c.scratch + kPlayer), &vtable, 8);
  c.pos()[0] = 1;
  if (!c.mount()) {
    c.say("play_course: the ROM mount failed");
    return;
  }

  guest::Scene s(cpu, work, kPoolSize);
  u64 colour[3];
  for (u64& t : colour) t = s.texture(kSize, kSize, kFormatRgba8);
  // Per window texture one list clearing it to the playing colour and one to the goal's,
  // recorded once and submitted each frame as games submit their static lists.
  u64 lists[2][3];
  const float* colours[2] = {course::kPlayColour, course::kGoalColour};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 3; ++i) {
      const u64 cb = s.command_buffer();
      const float* v = colours[k];
      s.call("nvnCommandBufferSetRenderTargets", {cb, 1, s.targets(colour[i]), 0, 0, 0});
      s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(v[0], v[1], v[2], v[3]), 0xF});
      lists[k][i] = s.object(8);
      *reinterpret_cast<u64*>(lists[k][i]) = s.call("nvnCommandBufferEndRecording", {cb});
    }
  const u64 array = s.object(8 * 3), window = s.object(0x100), sync = s.object(0x100), index = s.object(8),
            pad = s.object(0x40), npad = s.object(8);
  std::memcpy(reinterpret_cast<void*>(array), colour, sizeof colour);
  *reinterpret_cast<u32*>(npad) = 0;
  std::memset(reinterpret_cast<void*>(s.builder), 0, 0x100);
  s.call("nvnWindowBuilderSetDefaults", {s.builder});
  s.call("nvnWindowBuilderSetTextures", {s.builder, 3, array});
  s.call("nvnWindowBuilderSetNumActiveTextures", {s.builder, 3});
  s.call("nvnWindowBuilderSetPresentInterval", {s.builder, 1});
  s.call("nvnWindowInitialize", {window, s.builder});
  s.call("nvnSyncInitialize", {sync, 0});

  bool reached_goal = false, a_after_down = false, right_after_down = true;
  for (u64 f = 0; f < frames; ++f) {
    guest::call_with(cpu, guest::address_of(kMain, "hid_read_npad"), {pad, npad});
    const u64 buttons = reinterpret_cast<const u64*>(pad)[1];
    float* p = c.pos();
    if (buttons & kPadRight) p[0] = (p[0] + 1 <= course::kWallX || p[1] >= 2) ? p[0] + 1 : p[0];
    p[1] = (buttons & kPadB) ? p[1] + 0.5f : (p[1] > 0.5f ? p[1] - 0.5f : 0.0f);
    if (down && f > down) {
      a_after_down = a_after_down || (buttons & kPadA);
      right_after_down = right_after_down && (buttons & kPadRight);
    }

    if (f == 1) c.open(course::kTitleInfo), c.open(course::kTitleMusic);
    if (f == 2) c.open(course::kMapInfo), c.open(course::kMapMusic);
    if (f == 3) c.open(course::kCourseInfo), c.open(course::kCourseMusic);
    if (goal && f == goal) c.open(course::kGoalJingle), reached_goal = true;
    if (down && f == down) c.open(course::kDownJingle), p[0] = 1, p[1] = 0;

    s.call("nvnWindowAcquireTexture", {window, sync, index});
    s.call("nvnSyncWait", {sync, ~0ull});
    const u32 slot = *reinterpret_cast<const u32*>(index) % 3;
    s.call("nvnQueueSubmitCommands", {s.queue, 1, lists[reached_goal ? 1 : 0][slot]});
    s.call("nvnQueuePresentTexture", {s.queue, window, slot});
  }
  s.call("nvnQueueFinish", {s.queue});
  c.say("play_course: %llu frames, player at x %.1f y %.1f, after the down jingle A %s, right %s",
        (unsigned long long)frames, double(c.pos()[0]), double(c.pos()[1]), a_after_down ? "seen" : "never",
        right_after_down ? "held" : "not held");
}

// For tests: the guest address of a main-module item, without binding the library.
extern "C" __attribute__((visibility("default"))) unsigned long long nx_gamelib_main_address(const char* name) {
  return guest::address_of(kMain, name);
}
