// A launcher stand-in that runs one Job and is ended from outside: it prints the kit's
// "pids" line (after "driver: ") once the kit has said it, then waits ("wait") or ends the process through
// exit_process ("exit").  job_driver <wait|exit> <python> <script> [script arguments]
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/job.h"
#include "platform/os/plat.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::vector<std::string> args = {argv[2], "-u"};
  args.insert(args.end(), argv + 3, argv + argc);
  nx::launcher::Job job;
  job.start(args);
  std::string pids;
  while (pids.empty()) {
    if (!job.running.load()) return 3;
    {
      std::lock_guard lock(job.mutex);
      for (const std::string& l : job.last_lines)
        if (l.rfind("pids ", 0) == 0) pids = l;
    }
    nx::plat::sleep_ns(10'000'000);
  }
  std::printf("driver: %s\n", pids.c_str());
  std::fflush(stdout);
  if (std::string(argv[1]) == "exit") nx::plat::exit_process(0);
  for (;;) nx::plat::sleep_ns(1'000'000'000);
}
