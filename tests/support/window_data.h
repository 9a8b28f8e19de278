// The data folder of a test program whose game window lives until the process ends.
#pragma once
#include <string>

namespace nx::test {

// A fresh data folder, pointed at by NX_DATA_ROOT from the first call on (make it before
// anything asks for the data folder); every call returns the same one. It is removed
// after the last test, once the window thread has handled everything it was sent: the
// thread lives on until the process ends, and a settings save it was still making
// would write into the folder while the folder went (and leave it behind).
const std::string& window_data_root();

// Waits until the window thread has handled every event queued before the call; true
// at once when there is no window.
bool wait_window_idle();

}  // namespace nx::test
