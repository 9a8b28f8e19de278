// The guest half of a crash report.
#pragma once

namespace nx {

// Logs the register file and guest backtrace of the guest thread running on the calling
// host thread; nothing on a thread that runs no guest thread.
void crash_dump_guest();

}  // namespace nx
