// The launcher as the updater's end-to-end test runs it, copied into a program folder
// as "orbel-launcher": the start-up recovery, then the updater's start with
// "--config" as given. A finished install restarts a copy of this program; whatever
// did not end the process is appended as one line to the file NX_UPDATE_DRIVER_OUT.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "launcher/launcher.h"
#include "launcher/update/update_install.h"
#include "launcher/update/updates.h"
#include "platform/os/library.h"
#include "platform/os/plat.h"

int main(int argc, char** argv) {
  alarm(120);  // the restarted copy runs in a session of its own: it ends itself
  nx::launcher::recover();
  bool config = false;
  for (int i = 1; i < argc; i++) config = config || std::strcmp(argv[i], "--config") == 0;
  nx::launcher::updates_init(config);
  nx::plat::ThreadHandle worker;
  {
    std::lock_guard lock(nx::launcher::update::g.mu);
    worker = nx::launcher::update::g.thread;
    nx::launcher::update::g.thread = nullptr;
  }
  if (worker) nx::plat::join_thread(worker);
  std::lock_guard lock(nx::launcher::update::g.mu);
  std::string line = "exe=" + nx::plat::executable_path() + " config=" + (config ? "1" : "0") +
                     " version=" + nx::launcher::current_version() +
                     " state=" + std::to_string(int(nx::launcher::update::g.st)) +
                     " update=" + (std::filesystem::exists(nx::launcher::work()) ? "1" : "0") +
                     " message=" + nx::launcher::update::g.message + "\n";
  std::string out = nx::plat::env("NX_UPDATE_DRIVER_OUT").value_or("");
  if (std::FILE* f = out.empty() ? nullptr : std::fopen(out.c_str(), "a")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
  nx::plat::exit_process(0);
}
