// Starting the device for a test from a helper or a fixture's set-up.
#pragma once

namespace nx::test {

// Starts the device (nvn::init, under the GPU lock). Throws, with the run's log, when it
// cannot start: a failed assertion would only return from the helper, and the test would
// go on recording into a device that never started, which crashes in the driver and
// leaves the test's temporary folders behind. The test framework fails the test on the
// exception and still runs its tear-down.
void start_device();

}  // namespace nx::test
