// The immediate stop, for a lost GPU: nothing may wait on the device any more.
#include <unistd.h>

#include "platform/os/plat.h"

namespace nx::plat {

void exit_now(int code) { _exit(code); }

}  // namespace nx::plat
