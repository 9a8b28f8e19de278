// The game-adaptation side of the synthetic game: the frame-step page and a routine
// that runs the simulation by it, the guest functions the runtime's patches replace
// (fixed words at fixed offsets, with bodies), a title loop, and the objects the seed
// guard follows (a seed's rigid body, its owner and actor, a contact report).
#include <cstring>

#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::u32;
using guest::u64;
using guest::u8;
using guest::s64;

namespace {

template <typename T>
T& at(u64 addr) {
  return *reinterpret_cast<T*>(addr);
}

u64 addr(const char* name) { return guest::address_of(kMain, name); }

// Eight instruction words unlike any other site's.
template <u32 Seed>
std::vector<u32> site_words(u64, const std::function<u64(const char*)>&) {
  std::vector<u32> w;
  for (u32 k = 0; k < 8; ++k) w.push_back(0xA9000000u + Seed * 0x100 + k);
  return w;
}

}  // namespace

// The page: step_frames, step_seconds, camera_aspect (16 bytes, 8-aligned in writable
// data; the layout gives its offset as the frame-step page's).
GUEST_DATA(kMain, "orbel_frame_step", std::string(16, '\0'), false);
// What the simulation ran: seconds (double) after its first frame, frames run (u64),
// frames whose step in frames was not 60 times the step in seconds (u64), the system
// tick of the first and of the last frame (u64).
GUEST_DATA(kMain, "orbel_sim_totals", std::string(40, '\0'), false);

// One frame of the simulation, run after each present: advances by the page's step,
// which from the second present on measures the time since the one before.
GUEST_FUNCTION(kMain, "orbel_sim_frame", orbel_sim_frame) {
  const u64 page = addr("orbel_frame_step"), totals = addr("orbel_sim_totals");
  u64 pair = __atomic_load_n(reinterpret_cast<u64*>(page), __ATOMIC_RELAXED);
  float frames, seconds;
  std::memcpy(&frames, &pair, 4);
  std::memcpy(&seconds, reinterpret_cast<char*>(&pair) + 4, 4);
  guest::svc(cpu, 0x1E);
  if (at<u64>(totals + 8) == 0) at<u64>(totals + 24) = cpu.x[0];
  else at<double>(totals) += double(seconds);
  at<u64>(totals + 32) = cpu.x[0];
  at<u64>(totals + 8) += 1;
  if (frames != seconds * 60.0f) at<u64>(totals + 16) += 1;
}

// The pause menu's result from its name: x1 = record whose first word is the name.
// The game's answer: x0 = 7.
GUEST_CODE(kMain, 0x100, 8, site_words<1>, "orbel_pause_result", [](nx::CPU& cpu) { cpu.x[0] = 7; });

// The title screen's wait-for-a-key step: counts its runs, x0 = 1.
GUEST_DATA(kMain, "orbel_title_waits", std::string(8, '\0'), false);
GUEST_CODE(kMain, 0x140, 8, site_words<2>, "orbel_title_wait", [](nx::CPU& cpu) {
  at<u64>(addr("orbel_title_waits")) += 1;
  cpu.x[0] = 1;
});

// The rigid body off and on switches: x0 = body; they flip the body's word at +8.
GUEST_CODE(kMain, 0x180, 8, site_words<3>, "orbel_body_off", [](nx::CPU& cpu) { at<u64>(cpu.x[0] + 8) = 0; });
GUEST_CODE(kMain, 0x1C0, 8, site_words<4>, "orbel_body_on", [](nx::CPU& cpu) { at<u64>(cpu.x[0] + 8) = 1; });

// The contact test's two entries: x0 = report; the game's verdict (report +0x10) goes
// into the result byte the report's tagged pointer (+8) names.
void contact_test(nx::CPU& cpu) {
  const u64 report = cpu.x[0];
  at<u8>(at<u64>(report + 8) & ~u64(3)) = u8(at<u64>(report + 0x10));
}
GUEST_CODE(kMain, 0x200, 8, site_words<5>, "orbel_contact_enter", contact_test);
GUEST_CODE(kMain, 0x240, 8, site_words<6>, "orbel_contact_update", contact_test);

// The title loop: x0 = 48 bytes of scratch memory, x1 = milliseconds to run. Each
// round reads npad 0, then runs the title step, then sleeps 5 ms.
GUEST_FUNCTION(kMain, "orbel_title_loop", orbel_title_loop) {
  const u64 scratch = cpu.x[0], until_rounds = cpu.x[1] / 5;
  at<u32>(scratch + 40) = 0;
  for (u64 r = 0; r < until_rounds; ++r) {
    guest::call_with(cpu, addr("hid_read_npad"), {scratch, scratch + 40});
    guest::call_with(cpu, addr("orbel_title_wait"), {});
    cpu.x[0] = 5'000'000;
    guest::svc(cpu, 0x0B);
  }
}

// The seed's objects. Rigid body: +0 virtual table, +8 on/off, +0x10 tagged name
// pointer (to a record whose first word is the name), +0x18 owner. Owner: +8 actor.
// Actor: +0x20 name. Contact report: +0 other party, +8 tagged result pointer, +0x10
// the game's verdict. Other party: +0 actor.
GUEST_DATA(kMain, "orbel_rigid_body_vtable", std::string(16, '\0'), true);
GUEST_DATA(kMain, "orbel_target_text", std::string("Target", 7), true);
GUEST_DATA(kMain, "orbel_seed_text", std::string("OrbelSeed", 10), true);
GUEST_DATA(kMain, "orbel_seed_variant_text", std::string("OrbelSeedBig", 13), true);
GUEST_DATA(kMain, "orbel_stone_text", std::string("Stone", 6), true);
GUEST_DATA(kMain, "orbel_seed_body", std::string(0x20, '\0'), false);
GUEST_DATA(kMain, "orbel_body_name", std::string(8, '\0'), false);
GUEST_DATA(kMain, "orbel_seed_owner", std::string(0x10, '\0'), false);
GUEST_DATA(kMain, "orbel_seed_actor", std::string(0x28, '\0'), false);
GUEST_DATA(kMain, "orbel_stone_actor", std::string(0x28, '\0'), false);
GUEST_DATA(kMain, "orbel_contact_report", std::string(0x18, '\0'), false);
GUEST_DATA(kMain, "orbel_contact_other", std::string(8, '\0'), false);
GUEST_DATA(kMain, "orbel_contact_result", std::string(8, '\0'), false);

// Links the objects: the seed's body, owned by the seed actor; a report of the seed's
// contact with the game's verdict "not touching".
GUEST_FUNCTION(kMain, "orbel_seed_objects", orbel_seed_objects) {
  const u64 body = addr("orbel_seed_body"), report = addr("orbel_contact_report");
  at<u64>(body) = addr("orbel_rigid_body_vtable");
  at<u64>(body + 8) = 1;
  at<u64>(addr("orbel_body_name")) = addr("orbel_target_text");
  at<u64>(body + 0x10) = addr("orbel_body_name") | 1;
  at<u64>(body + 0x18) = addr("orbel_seed_owner");
  at<u64>(addr("orbel_seed_owner") + 8) = addr("orbel_seed_actor");
  at<u64>(addr("orbel_seed_actor") + 0x20) = addr("orbel_seed_text");
  at<u64>(addr("orbel_stone_actor") + 0x20) = addr("orbel_stone_text");
  at<u64>(report) = addr("orbel_contact_other");
  at<u64>(report + 8) = addr("orbel_contact_result") | 2;
  at<u64>(report + 0x10) = 0;
  at<u64>(addr("orbel_contact_other")) = addr("orbel_seed_actor");
}

// Widescreen: resolution constants in writable data (1920x1080 and 1280x720 as ints,
// then as floats), for the trace scan.
namespace {
std::string resolution_words() {
  const u32 ints[4] = {1920, 1080, 1280, 720};
  const float floats[4] = {1920.0f, 1080.0f, 1280.0f, 720.0f};
  std::string s(32, '\0');
  std::memcpy(s.data(), ints, 16);
  std::memcpy(s.data() + 16, floats, 16);
  return s;
}

// The world camera's code: its third word calls the ortho-camera function at 0x280.
std::vector<u32> world_camera_words(u64 offset, const std::function<u64(const char*)>&) {
  std::vector<u32> w = site_words<8>(offset, {});
  w[2] = 0x94000000u | (u32(s64(0x280) - s64(offset + 8)) / 4 & 0x3FFFFFFu);
  return w;
}
}  // namespace
GUEST_DATA(kMain, "orbel_resolutions", resolution_words(), false);

// The ortho-camera function: x0 = camera (top, bottom, left, right floats); keeps the
// bounds it ran with.
GUEST_DATA(kMain, "orbel_ortho_seen", std::string(16, '\0'), false);
GUEST_CODE(kMain, 0x280, 8, site_words<7>, "orbel_ortho_camera",
           [](nx::CPU& cpu) { std::memcpy(reinterpret_cast<void*>(addr("orbel_ortho_seen")), reinterpret_cast<void*>(cpu.x[0]), 16); });
// The world camera: x0 = camera; calls the ortho-camera function from its third word,
// with x30 at the word after it, as recompiled code does.
GUEST_CODE(kMain, 0x2C0, 8, world_camera_words, "orbel_world_camera", [](nx::CPU& cpu) {
  cpu.x[30] = addr("orbel_world_camera") + 12;
  guest::call(cpu, addr("orbel_ortho_camera"));
});

// The active-area function: x0 = rectangle (left, top, right, bottom floats, u8 valid
// flag), x1 = index; counts its runs.
GUEST_DATA(kMain, "orbel_rect_calls", std::string(8, '\0'), false);
GUEST_CODE(kMain, 0x300, 8, site_words<9>, "orbel_active_rect",
           [](nx::CPU&) { __atomic_fetch_add(reinterpret_cast<u64*>(addr("orbel_rect_calls")), 1, __ATOMIC_RELAXED); });
namespace {
// A caller whose third word calls the function at `target`.
template <u32 Seed, u64 Target>
std::vector<u32> calling_words(u64 offset, const std::function<u64(const char*)>&) {
  std::vector<u32> w = site_words<Seed>(offset, {});
  w[2] = 0x94000000u | (u32(s64(Target) - s64(offset + 8)) / 4 & 0x3FFFFFFu);
  return w;
}
}  // namespace
// Its usual caller: x0 = rectangle, calls from its third word with x30 after it.
GUEST_CODE(kMain, 0x340, 8, (calling_words<12, 0x300>), "orbel_rect_caller", [](nx::CPU& cpu) {
  cpu.x[30] = addr("orbel_rect_caller") + 12;
  guest::call(cpu, addr("orbel_active_rect"));
});
// The camera's entry function and the function the calls probe counts (both do nothing).
GUEST_CODE(kMain, 0x380, 8, site_words<10>, "orbel_camera_entry", [](nx::CPU&) {});
GUEST_CODE(kMain, 0x3C0, 8, site_words<11>, "orbel_wide_counted", [](nx::CPU&) {});
// Four float pairs in the bss from +0x40, 8 bytes apart: 1280 x 720, 1920 x 1080,
// 1.5 x 2.25, 0.5 x 0.25.
GUEST_FUNCTION(kMain, "orbel_live_values", orbel_live_values) {
  const float pairs[8] = {1280.0f, 720.0f, 1920.0f, 1080.0f, 1.5f, 2.25f, 0.5f, 0.25f};
  std::memcpy(reinterpret_cast<void*>(guest::bss_of(kMain) + 0x40), pairs, sizeof pairs);
}

// The game's perspective cameras in its heap: records of far plane 1000.0, field of view
// pi/4 and aspect 16/9. x0 = 0: set the heap to x1 bytes (svc 0x01) and plant x2 records
// spread over it, the first 16 bytes in (returns the heap's address); x0 = 1: write
// 16/9 into the first record again, as each frame does; x0 = 2: set the heap to x1
// bytes only.
GUEST_DATA(kMain, "orbel_camera_heap_at", std::string(8, '\0'), false);
GUEST_FUNCTION(kMain, "orbel_camera_heap", orbel_camera_heap) {
  const u64 mode = cpu.x[0], size = cpu.x[1], count = cpu.x[2];
  const u32 far = 0x447A0000, fov = 0x3F490FDB, aspect = 0x3FE38E39;
  auto put = [](u64 a, u32 v) { __atomic_store_n(reinterpret_cast<u32*>(a), v, __ATOMIC_RELAXED); };
  const u64 heap_at = addr("orbel_camera_heap_at");
  if (mode == 1) {
    put(at<u64>(heap_at) + 0x18, aspect);
    return;
  }
  cpu.x[1] = size;
  guest::svc(cpu, 0x01);
  if (cpu.x[0] != 0) return;
  at<u64>(heap_at) = cpu.x[1];
  const u64 heap = cpu.x[1];
  if (mode == 0 && count != 0) {
    const u64 gap = (size / count) & ~u64(15);
    for (u64 i = 0; i < count && gap >= 16; ++i) {
      const u64 r = heap + 0x10 + i * gap;
      put(r, far);
      put(r + 4, fov);
      put(r + 8, aspect);
    }
  }
  cpu.x[0] = heap;
}
