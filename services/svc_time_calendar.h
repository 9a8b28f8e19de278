// Clock values, calendar conversions and the time shared-memory layout of the time
// services, apart from IPC so they can be checked byte by byte.
#pragma once
#include <array>

#include "runtime/types.h"

namespace nx::time {

// A time the calendar cannot represent (the host's calendar refuses it, the offset
// pushes it past 64 bits, or its year does not fit the reply's 16-bit field). The time
// module's (116) out-of-range result.
constexpr u32 kResultOutOfRange = 0x74 | (902u << 9);

// Ties the steady clock, the system-clock contexts and the shared memory together.
inline constexpr std::array<u8, 16> kClockSourceId = {0x54, 0x65, 0x73, 0x73, 0x61, 0x72, 0x69, 0x6E,
                                                      0x65, 0x2D, 0x63, 0x6C, 0x6F, 0x63, 0x6B, 0x01};

constexpr u64 kSharedMemorySize = 4096;

using CalendarReply = std::array<u8, 32>;

// Host Unix time in whole seconds (truncated).
s64 unix_time();

// The host's UTC offset in force now, daylight saving included (east positive).
s32 utc_offset();

// The calendar reply of `unix` shifted by `offset`: the host's local fields under the
// name "UTC". Answers 0, or kResultOutOfRange with `out` untouched.
u32 calendar_of(s64 unix, s32 offset, CalendarReply& out);

// The Unix time of a calendar-time payload (s16 year, then signed bytes month, day,
// hour, minute, second; missing fields count as 0) read in the zone of `offset`.
// Answers 0, or kResultOutOfRange with `out` untouched.
u32 unix_of(const u8* data, u64 size, s32 offset, s64& out);

// Writes the 4 KiB time shared memory: three double-buffered contexts, the system
// clocks carrying `clock_offset`, every other byte 0.
void fill_shared_memory(u8* page, s64 clock_offset);

}  // namespace nx::time
