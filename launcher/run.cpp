// Until the launcher's own screens exist, the game always runs in this process.
#include "launcher/launcher.h"

namespace nx::launcher {

void run() {}

}  // namespace nx::launcher
