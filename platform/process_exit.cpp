// The single way the process ends.
#include <unistd.h>

#include <cstdio>

#include "nvn/device/nvn_vk.h"
#include "platform/plat.h"

namespace nx::plat {

void exit_process(int code) {
  nx::nvn::flush_pipeline_cache();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);  // ends every thread at once; no destructors run
}

}  // namespace nx::plat
