// Ultrawide layout preparation. The setup kit's preparation tool is not part of this
// build, so an ultrawide profile cannot be prepared: that is the failure path.
#include <cstdlib>
#include <cstring>

#include "launcher/launcher.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::launcher {

void prepare_ultrawide_layouts() {
  std::string aspect = plat::env("NX_ASPECT_PROFILE").value_or("");
  if (aspect != "21:9" && aspect != "32:9") return;
  log("ultrawide layouts for %s: the preparation tools are missing", aspect.c_str());
  plat::exit_process(1);
}

}  // namespace nx::launcher
