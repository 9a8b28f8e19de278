// Program entry: prepares the host side, then hands a thread to the guest.
#include <cstdlib>
#include <exception>
#include <string>

#include "launcher/launcher_start.h"
#include "platform/os/crash.h"
#include "platform/os/library.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "platform/os/stop_signals.h"
#include "runtime/boot.h"
#include "runtime/log.h"
#include "runtime/longjmp.h"
#include "runtime/thread.h"

namespace {

// The thread that becomes the main guest thread. Recompiled code needs the same host
// stack room as on any other guest thread, more than the process's first thread has.
void guest_main(void*) {
  if (std::optional<std::string> w = nx::plat::env("NX_WATCH")) {
    // Text that is no number watches address 0, which never triggers.
    std::uint64_t address = std::strtoull(w->c_str(), nullptr, 16);
    bool armed = nx::plat::arm_write_watch(address);
    nx::log("watching writes to %llx", (unsigned long long)address);
    if (!armed && address) nx::log("write watch: the kernel refused a hardware breakpoint");
  }
  try {
    nx::boot();
  } catch (const nx::LongJmp& j) {
    nx::fatal("longjmp to buffer %llx with no setjmp frame", (unsigned long long)j.buffer);
  } catch (const std::exception& e) {
    nx::fatal("host exception: %s", e.what());
  }
}

}  // namespace

int main() {
  if (int code = nx::launcher::command_line(nx::plat::program_args(), nx::plat::executable_path()); code >= 0)
    return code;
  // Before any thread starts: every thread inherits the blocked stop signals.
  nx::plat::install_stop_signals();
  nx::plat::settle_heaps();
  std::string root = nx::plat::data_root();
  // Only the folder beside the program is made here: one named elsewhere that does not
  // exist is more likely a mistyped name, which the start names instead.
  if (root == nx::plat::default_data_root()) nx::plat::make_dirs(root);
  nx::plat::PcMenuState settings;
  nx::plat::parse_pc_settings_file(root + "/pc-settings.ini", settings);  // a missing file keeps the defaults
  nx::plat::g_pc_settings.set(settings);
  nx::plat::apply_loaded_pc_settings(settings);
  nx::plat::start_memory_guard();
  nx::plat::install_crash_handler();
  if (nx::plat::env("NX_THROW_TRACE").value_or("")[0] == '1') nx::plat::install_throw_tracer();
  nx::plat::ThreadHandle guest = nx::plat::start_thread(guest_main, nullptr, nx::kGuestHostStack);
  if (!guest) nx::fatal("cannot start the main guest thread");
  nx::plat::join_thread(guest);
  // The guest's start-up returned: end every other thread with the process, never
  // by returning from main while they still run.
  nx::plat::exit_process(0);
}
