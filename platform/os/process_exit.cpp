// The single way the process ends.
#include <unistd.h>

#include <cstdio>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_trace.h"
#include "platform/os/job_process.h"
#include "platform/os/plat.h"

namespace nx::plat {

void settle_before_exit() {
  // _exit runs no handler: the jobs' process groups would outlive us.
  kill_all_jobs();
  nx::nvn::flush_pipeline_cache();
  nx::nvn::write_trace_summary();
  std::fflush(stdout);
  std::fflush(stderr);
}

void exit_process(int code) {
  settle_before_exit();
  _exit(code);  // ends every thread at once; no destructors run
}

}  // namespace nx::plat
