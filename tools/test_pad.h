// The scripted test pad (NX_TEST_PAD): a virtual gamepad that presses buttons by launcher
// frame, for unattended launcher tests. Both run on the launcher's thread.
#pragma once
#include <cstdint>

namespace nx::launcher {

// Before the launcher's frame loop: reads NX_TEST_PAD and attaches the virtual pad.
// Does nothing (no SDL call, no log line) when the switch is unset or empty.
void test_pad_start();

// At the start of each loop iteration, before the pad is read: sends the whole pad state
// of launcher frame `frame` (0 first), which the reads that follow see.
void test_pad_frame(std::uint64_t frame);

}  // namespace nx::launcher
