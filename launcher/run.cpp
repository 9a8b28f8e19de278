// Until the launcher's own screens exist, the game always runs in this process; an
// install a previous run left behind is finished or rolled back first.
#include "launcher/launcher.h"
#include "launcher/update/update_install.h"

namespace nx::launcher {

void run() { recover(); }

}  // namespace nx::launcher
