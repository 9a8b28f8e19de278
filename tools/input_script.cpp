// The input script: no script runs yet, so it leaves the pad as it is.
#include "tools/input_script.h"

namespace nx::plat {

void input_script(PadState&) {}

}  // namespace nx::plat
